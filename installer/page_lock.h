// The page held for the length of one edit.
#pragma once

#include "pyref.h"
#include "system.h"

namespace tarnix::installer {

// The page `file_path` names, refused unless it is a regular file (a FIFO
// or a device could block its reader for ever), open for reading and
// locked against every other edit by this module until the object goes.
// The lock belongs to the page's file, not its name: a replace puts a new
// file under the name, so an edit that was waiting takes the lock of the
// file it finds there once it gets the old one's.  Where the file system
// keeps no locks the page is held unlocked, as before there were any.
class PageLock {
public:
    PageLock(const System &system, PyObject *file_path);

    PyObject *descriptor() const noexcept { return fd_.get(); }
    // As it was once the lock was taken.
    const FileStatus &status() const noexcept { return status_; }

private:
    Descriptor fd_;
    FileStatus status_;
};

} // namespace tarnix::installer
