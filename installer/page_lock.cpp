#include "page_lock.h"

#include "api.h"
#include "constants.h"

#include <cerrno>

#include <fcntl.h>

namespace tarnix::installer {
namespace {

// What open(file_path, "r") says of a folder, and a refusal of anything else
// that is not a regular file.
void require_regular_file(const System &system, const FileStatus &status, PyObject *file_path)
{
    if (status.regular())
        return;
    Ref name = call_method(system.os(), constants().fspath.get(), file_path);
    if (status.directory()) {
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.get());
    }
    else
        PyErr_Format(PyExc_OSError, "Not a regular file: %R", name.get());
    throw PythonError{};
}

} // namespace

PageLock::PageLock(const System &system, PyObject *file_path)
{
    // A turn ends without the lock only when another edit replaced the page
    // meanwhile, so some edit always gets on; the bound is for a file system
    // whose files change identity of their own accord.
    constexpr int turns = 1000;
    for (int turn = 1;; ++turn) {
        // Looked at before it is opened: opening a device may do something.
        require_regular_file(system, system.status_of(file_path), file_path);
        Descriptor fd = system.open(file_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        FileStatus opened = system.status(fd.get());
        require_regular_file(system, opened, file_path);
        const bool locked = system.lock(fd.get(), true) == LockOutcome::taken;
        if (!locked || turn == turns || system.status_of(file_path).same_file(opened)) {
            status_ = system.status(fd.get());
            fd_ = std::move(fd);
            return;
        }
    }
}

} // namespace tarnix::installer
