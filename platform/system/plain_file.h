// Files the program writes under a name the user gave (the run log, the trace): made, or emptied
// when there, only as plain files. The name's last part is never followed as a symbolic link,
// and a FIFO, a device, a socket or a folder under the name is refused without being opened for
// writing, so nothing blocks on a FIFO, no device sees an open and no other file is truncated.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace rk {

// kSysOk and the open file, or: ELOOP for a symbolic link, EISDIR for a folder, kSysErrInvalid
// for any other kind of file that is not plain, or the system's error (ENOENT for a folder
// that is not there, EACCES, ...). A file that is made gets 0666 less the process's umask, as
// a file made by the shell does.
RkSysError RkCreatePlainFile(const std::string& path, std::unique_ptr<IRkHostFile>& file);

// A host file that writes to `fd` and closes it at its end (the systems' openers above).
std::unique_ptr<IRkHostFile> RkHostFileOnDescriptor(int fd);

// The reason as the user reads it after the file's name: "is a symbolic link, which is not
// followed", "is not a plain file", or the system's text.
std::string RkPlainFileErrorText(RkSysError error);

}  // namespace rk
