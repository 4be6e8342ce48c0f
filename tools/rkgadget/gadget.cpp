/*
 * Builds a configfs gadget step by step; a step that fails returns false with a text in `error`.
 * Both factories use MakeDevice for the shared directories and ids, then set up FunctionFS or HID
 * and link the function into the configuration. m_made records the directories and links in the
 * order made and the destructor removes them in reverse, so a factory that fails halfway cleans up
 * by dropping its object. The FunctionFS files are open when Create returns, whereas the HID
 * report node can be opened only after binding.
 */
#include "tools/rkgadget/gadget.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace rkgadget {
namespace {

std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

// Stores the attribute in a single write, because configfs takes each write as one complete value.
// Without O_CREAT a missing attribute is an error, not a new file.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    // close may change errno, so it is kept for the message.
    const int saved = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        error = path + ": " + (n < 0 ? std::strerror(saved) : "short write");
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<CRkGadget> CRkGadget::Create(const std::string& configfsRoot,
                                             const std::string& name, const GadgetIds& ids,
                                             const std::string& mountDir,
                                             const std::vector<std::uint8_t>& descriptors,
                                             const std::vector<std::uint8_t>& strings,
                                             std::string& error) {
    // make_unique cannot reach the private constructor.
    std::unique_ptr<CRkGadget> gadget(new CRkGadget());
    if (!gadget->Make(configfsRoot, name, ids, mountDir, descriptors, strings, error)) {
        return nullptr;
    }
    return gadget;
}

bool CRkGadget::MakeDevice(const std::string& configfsRoot, const std::string& name,
                           const GadgetIds& ids, const std::string& function, std::string& error) {
    m_dir = configfsRoot + "/usb_gadget/" + name;
    const std::string config = m_dir + "/configs/c.1";
    // The chain stops at the first failure, and its order matters: each mkdir makes the kernel
    // fill the new directory with the attributes written next, and the gadget's own with the
    // strings, configs and functions directories used further on. If the gadget directory already
    // exists, the first mkdir fails and nothing is recorded, so the destructor leaves that
    // directory alone.
    if (!MakeDir(m_dir, error) || !WriteText(m_dir + "/idVendor", Hex4(ids.vendorId), error) ||
        !WriteText(m_dir + "/idProduct", Hex4(ids.productId), error) ||
        !WriteText(m_dir + "/bcdDevice", Hex4(ids.deviceRelease), error) ||
        !WriteText(m_dir + "/bcdUSB", "0x0200", error) ||
        !MakeDir(m_dir + "/strings/0x409", error) ||
        !WriteText(m_dir + "/strings/0x409/manufacturer", ids.manufacturer, error) ||
        !WriteText(m_dir + "/strings/0x409/product", ids.product, error) ||
        (!ids.serial.empty() &&
         !WriteText(m_dir + "/strings/0x409/serialnumber", ids.serial, error)) ||
        !MakeDir(config, error) || !MakeDir(config + "/strings/0x409", error) ||
        !WriteText(config + "/strings/0x409/configuration", "player", error) ||
        !WriteText(config + "/MaxPower", "100", error) ||
        !MakeDir(m_dir + "/functions/" + function, error)) {
        return false;
    }
    return true;
}

// Links the function into the configuration (after its attributes are set).
bool CRkGadget::LinkFunction(const std::string& function, std::string& error) {
    const std::string target = m_dir + "/functions/" + function;
    const std::string link = m_dir + "/configs/c.1/" + function;
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        error = link + ": " + std::strerror(errno);
        return false;
    }
    // Recorded after the function and the configuration, so it is removed before them; configfs
    // refuses to remove a function that is still linked.
    m_made.push_back(link);
    return true;
}

bool CRkGadget::MakeDir(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0755) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    m_made.push_back(path);
    return true;
}

std::unique_ptr<CRkGadget> CRkGadget::CreateHid(const std::string& configfsRoot,
                                                const std::string& name, const GadgetIds& ids,
                                                const std::vector<std::uint8_t>& reportDescriptor,
                                                std::uint16_t reportLength,
                                                const std::string& nodeDir, std::string& error) {
    std::unique_ptr<CRkGadget> gadget(new CRkGadget());
    const std::string function = "hid." + name;
    if (!gadget->MakeDevice(configfsRoot, name, ids, function, error)) {
        return nullptr;
    }
    const std::string dir = gadget->m_dir + "/functions/" + function;
    // The string is only a container for bytes: WriteText goes by size(), so zero bytes in the
    // descriptor do not cut it short.
    const std::string descriptor(reportDescriptor.begin(), reportDescriptor.end());
    // The link comes last because the HID function refuses changes to its attributes once it is
    // linked.
    if (!WriteText(dir + "/protocol", "0", error) || !WriteText(dir + "/subclass", "0", error) ||
        !WriteText(dir + "/report_length", std::to_string(reportLength), error) ||
        !WriteText(dir + "/report_desc", descriptor, error) ||
        !gadget->LinkFunction(function, error)) {
        return nullptr;
    }
    // A non-empty m_hidFunction is what makes Bind open the report node.
    gadget->m_hidFunction = dir;
    gadget->m_hidNode = nodeDir + "/" + name;
    return gadget;
}

// The function's report node: its number is in configfs ("major:minor"); the node is made here
// rather than looked for under /dev, whatever the kernel named it.
bool CRkGadget::OpenHidNode(std::string& error) {
    std::string number;
    {
        const int fd = ::open((m_hidFunction + "/dev").c_str(), O_RDONLY | O_CLOEXEC);
        char text[32] = {};
        const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
        if (fd >= 0) {
            ::close(fd);
        }
        if (n <= 0) {
            error = m_hidFunction + "/dev: cannot read the node's number";
            return false;
        }
        number.assign(text, static_cast<std::size_t>(n));
    }
    unsigned major = 0;
    unsigned minor = 0;
    // Text such as "236:0" gives major 236 and minor 0, and a trailing newline is ignored.
    if (std::sscanf(number.c_str(), "%u:%u", &major, &minor) != 2) {
        error = m_hidFunction + "/dev: '" + number + "'";
        return false;
    }
    ::unlink(m_hidNode.c_str());
    // mknod fails with EEXIST if the name is taken, so a node left from an earlier run is unlinked
    // first.
    if (::mknod(m_hidNode.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) {
        error = m_hidNode + ": " + std::strerror(errno);
        return false;
    }
    m_hid = ::open(m_hidNode.c_str(), O_RDWR | O_CLOEXEC);
    if (m_hid < 0) {
        error = m_hidNode + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CRkGadget::Make(const std::string& configfsRoot, const std::string& name, const GadgetIds& ids,
                     const std::string& mountDir, const std::vector<std::uint8_t>& descriptors,
                     const std::vector<std::uint8_t>& strings, std::string& error) {
    if (!MakeDevice(configfsRoot, name, ids, "ffs." + name, error) ||
        !LinkFunction("ffs." + name, error)) {
        return false;
    }
    m_mountDir = mountDir;
    ::mkdir(mountDir.c_str(), 0755);
    // functionfs finds its function by the mount source, which must be the part of the function's
    // name after "ffs.", so the function directory has to exist by now. The result of mkdir is
    // ignored because the mount point may already be there; if it is missing, the mount fails.
    if (::mount(name.c_str(), mountDir.c_str(), "functionfs", 0, nullptr) != 0) {
        error = "mount functionfs at " + mountDir + ": " + std::strerror(errno);
        return false;
    }
    m_mounted = true;
    m_ep0 = ::open((mountDir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0) {
        error = mountDir + "/ep0: " + std::strerror(errno);
        return false;
    }
    // FunctionFS expects the descriptors first and the strings second, each blob whole in one
    // write.
    for (const auto* blob : {&descriptors, &strings}) {
        if (::write(m_ep0, blob->data(), blob->size()) != static_cast<ssize_t>(blob->size())) {
            error = std::string("ep0 refused the ") +
                    (blob == &descriptors ? "descriptors" : "strings") + ": " +
                    std::strerror(errno);
            return false;
        }
    }
    // The endpoint files appear once ep0 has its descriptors, numbered in descriptor order.
    m_epIn = ::open((mountDir + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    m_epOut = ::open((mountDir + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (m_epIn < 0 || m_epOut < 0) {
        error = mountDir + ": endpoint files: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CRkGadget::Bind(const std::string& udc, std::string& error) {
    if (!WriteText(m_dir + "/UDC", udc, error)) {
        return false;
    }
    // Set before the report node is opened, so that if opening it fails, Unbind or the destructor
    // still detaches the gadget.
    m_bound = true;
    // The HID function's node exists once the function is bound.
    return m_hidFunction.empty() || m_hid >= 0 || OpenHidNode(error);
}

void CRkGadget::Unbind() {
    if (m_bound) {
        std::string ignored;
        // To the kernel a lone newline is an empty UDC name, which detaches the gadget; a
        // zero-length write would not reach the attribute. A failure is dropped, since Unbind has
        // no way to report it.
        WriteText(m_dir + "/UDC", "\n", ignored);
        m_bound = false;
    }
}

CRkGadget::~CRkGadget() {
    Unbind();
    // Closed before the unmount, which fails with EBUSY while a file of the mount is open.
    for (int* fd : {&m_epIn, &m_epOut, &m_ep0, &m_hid}) {
        if (*fd >= 0) {
            ::close(*fd);
        }
    }
    if (!m_hidNode.empty()) {
        ::unlink(m_hidNode.c_str());
    }
    if (m_mounted) {
        ::umount(m_mountDir.c_str());
    }
    // Newest first, because a directory can go only after what was made inside it: the link, the
    // function, the configuration's strings, the configuration, the gadget's strings, then the
    // gadget. unlink removes the link but fails on directories, which fall through to rmdir; their
    // attribute files go with them.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        if (::unlink(it->c_str()) != 0) {
            ::rmdir(it->c_str());
        }
    }
}

}  // namespace rkgadget
