#include "temporary_page.h"

#include "api.h"
#include "constants.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>

namespace tarnix::installer {
namespace {

// "." + the page's name + "."
Ref temporary_prefix(const System &system, PyObject *target)
{
    const Constants &c = constants();
    Ref name = call_method(system.os_path(), c.basename.get(), target);
    Ref head = check(PyNumber_Add(c.dot.get(), name.get()));
    return check(PyNumber_Add(head.get(), c.dot.get()));
}

Ref folder_of(const System &system, PyObject *target)
{
    return call_method(system.os_path(), constants().dirname.get(), target);
}

bool is_temporary_page(PyObject *entry, PyObject *prefix)
{
    constexpr Py_ssize_t letters = 8; // of mkstemp's random names
    PyObject *suffix = constants().temporary_suffix.get();
    if (!PyUnicode_Check(entry))
        return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(entry);
    const Py_ssize_t head = PyUnicode_GET_LENGTH(prefix);
    if (length != head + letters + PyUnicode_GET_LENGTH(suffix))
        return false;
    if (check(static_cast<int>(PyUnicode_Tailmatch(entry, prefix, 0, length, -1))) == 0 ||
        check(static_cast<int>(PyUnicode_Tailmatch(entry, suffix, 0, length, 1))) == 0)
        return false;
    for (Py_ssize_t i = head; i < head + letters; ++i) {
        const Py_UCS4 letter = PyUnicode_READ_CHAR(entry, i);
        if (!((letter >= 'a' && letter <= 'z') || (letter >= '0' && letter <= '9') ||
              letter == '_'))
            return false;
    }
    return true;
}

// Whether the error being raised says that no file may be made in the
// folder: a denied permission, or a file system mounted read-only.
bool no_file_may_be_created()
{
    return PyErr_ExceptionMatches(PyExc_PermissionError) || raised_errno() == EROFS;
}

// Whether `name` still names the file open as `fd`.
bool still_named(const System &system, PyObject *name, PyObject *fd)
{
    bool same = false;
    unless_the_system_refuses(
        [&] { same = system.link_status(name).same_file(system.status(fd)); });
    return same;
}

// Removes `path` if it is a leftover: a regular file that no running edit
// holds.  It is opened only once it is known to be a regular file, and
// removed only while locked and still under that name.
void remove_if_left_over(const System &system, PyObject *path)
{
    constexpr double hour = 3600; // far longer than any edit takes
    const FileStatus named = system.link_status(path);
    if (!named.regular())
        return;
    Descriptor fd = system.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const FileStatus opened = system.status(fd.get());
    if (!opened.same_file(named))
        return;
    switch (system.lock(fd.get(), false)) {
    case LockOutcome::taken:
        break;
    case LockOutcome::held_elsewhere:
        return;
    case LockOutcome::unsupported:
        if (system.now() - opened.modified < hour)
            return;
        break;
    }
    if (system.link_status(path).same_file(opened))
        system.unlink(path);
}

} // namespace

TemporaryPage::TemporaryPage(const System &system, Ref name, Descriptor writer) noexcept
    : system_(&system), name_(std::move(name)), writer_(std::move(writer))
{
}

TemporaryPage TemporaryPage::make(const System &system, PyObject *target)
{
    const Constants &c = constants();
    Ref directory = folder_of(system, target);
    Ref prefix = temporary_prefix(system, target);
    // A clean-up that found the new file in the moment before it was locked
    // has removed it; a new one is made then, a few times at most.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        NewFile made;
        try {
            made = system.make_file(c.temporary_suffix.get(), prefix.get(), directory.get());
        }
        catch (const PythonError &) {
            if (!no_file_may_be_created())
                throw;
            PyErr_Clear();
            return TemporaryPage(system, Ref{}, Descriptor{});
        }
        TemporaryPage page(system, std::move(made.name), std::move(made.fd));
        system.lock(page.writer_.get(), true); // where there are no locks, age protects it
        if (attempt == attempts || still_named(system, page.name(), page.writer_.get())) {
            page.holder_ = system.duplicate(page.writer_.get());
            return page;
        }
        page.name_.reset(); // the name is no longer ours to remove
    }
}

void TemporaryPage::replace(PyObject *target)
{
    call_method(system_->os(), constants().replace.get(), name_.get(), target);
    name_.reset();
}

TemporaryPage::~TemporaryPage()
{
    if (name_)
        while_raising([&] { system_->unlink(name_.get()); });
}

void remove_leftovers(const System &system, PyObject *target)
{
    const Constants &c = constants();
    Ref directory = folder_of(system, target);
    Ref prefix = temporary_prefix(system, target);
    unless_the_system_refuses([&] {
        Ref entries = call_method(system.os(), c.listdir.get(), directory.get());
        Ref iterator = check(PyObject_GetIter(entries.get()));
        while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
            if (!is_temporary_page(entry.get(), prefix.get()))
                continue;
            Ref path = call_method(system.os_path(), c.join.get(), directory.get(), entry.get());
            unless_the_system_refuses([&] { remove_if_left_over(system, path.get()); });
        }
        if (PyErr_Occurred())
            throw PythonError{};
    });
}

} // namespace tarnix::installer
