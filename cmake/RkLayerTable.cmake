# The layer table: every folder of the tree that holds code, and what it may use.
#
#   rk_layer(FOLDER [CORE] [PLANNED] [TESTS] [USES LAYER... | USES ALL])
#
# USES names rows above this one only, so arrows point down the table; a layer may also use
# whatever the layers it uses may use. ALL means every row above. A folder's own sub-folders that
# have a row of their own (platform/sim under platform) are separate layers: the parent may not
# use them unless it says so. Includes ("layer/file.h") and links (target_link_libraries) are
# both checked against this table: links when CMake configures, includes by
# scripts/check-layers.cmake (CI and CTest).
#   CORE     the updater's core: includes only standard C++ headers, links no outside library
#            (it reaches the machine through the host seam, platform/host.h).
#   PLANNED  not written yet: the folder must not exist. The change that creates the folder drops
#            the word, and configure fails until it does.
#   TESTS    built only with RK_BUILD_TESTS.
# A row whose folder has no parent row is added with add_subdirectory, in table order, and must
# hold a CMakeLists.txt; a sub-folder row (platform/sim) is built by its parent's CMakeLists.txt.
# A missing folder, and a top-level folder with a CMakeLists.txt but no row, fail the configure
# step. The "Layout" table of docs/README.md says the same in words.

rk_layer(framework CORE)
# the host seam: its interfaces and records, the real clock, the device-change dispatcher
rk_layer(platform CORE)
# the system calls the hosts share (files and descriptors, plain files, the terminal's input
# wait): one source per system, where system headers belong
rk_layer(platform/system USES platform)
# pure codecs over bytes: the partition table in the host seam's records, and the FAT layout
rk_layer(codec CORE USES platform)
rk_layer(codec/fat CORE USES framework codec)
rk_layer(platform/linux USES platform codec platform/system)
# the Windows host: every system call behind one seam of its own, faked in its tests
rk_layer(platform/windows USES platform codec platform/system)
rk_layer(sim)
rk_layer(platform/sim USES platform sim codec platform/system)
# trace record and replay: a host over any host, and a host that plays a trace back
rk_layer(platform/trace USES platform platform/system)
rk_layer(resources/strgen)
rk_layer(resources USES framework)
rk_layer(config CORE USES framework platform)
rk_layer(firmware CORE USES framework config)
rk_layer(protocol CORE USES framework)
rk_layer(device CORE USES protocol config firmware platform codec)
rk_layer(engine CORE USES framework config firmware protocol device platform)
rk_layer(format CORE USES engine device codec/fat)
rk_layer(ui USES engine)
# the dialog's logic, free of any toolkit
rk_layer(ui/presenter CORE USES engine)
# the terminal front end: its view, its input thread, its dialog wiring
rk_layer(ui/console USES ui/presenter platform/system)
# the window's front end
rk_layer(ui/qt USES ui/presenter)
# the window on Windows
rk_layer(ui/win32 USES ui/presenter)
rk_layer(access USES config platform platform/system platform/linux)
rk_layer(app USES ALL)
rk_layer(tools USES ALL)
rk_layer(tests/support USES engine device)
rk_layer(tests TESTS USES ALL)
rk_layer(fuzz TESTS USES ALL)
rk_layer(bench TESTS USES ALL)
