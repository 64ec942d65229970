#include "in_place.h"

#include "api.h"
#include "constants.h"

#include <algorithm>
#include <utility>

#include <fcntl.h>

namespace tarnix::installer {
namespace {

// The bytes open(path, "w").writelines(lines) would write: the same text
// layer, default encoding and line ends, over a buffer in memory.
Ref encoded(const System &system, PyObject *lines)
{
    const Constants &c = constants();
    Ref io = system.import(c.io.get());
    Ref buffer = call_method(io.get(), c.BytesIO.get());
    Ref text = call_method(io.get(), c.TextIOWrapper.get(), buffer.get());
    call_method(text.get(), c.writelines.get(), lines);
    call_method(text.get(), c.flush.get());
    return call_method(buffer.get(), c.getvalue.get());
}

// The length of the longest common start of two byte strings.
Py_ssize_t common_start(PyObject *old_bytes, PyObject *new_bytes) noexcept
{
    const char *old_data = PyBytes_AS_STRING(old_bytes);
    const char *new_data = PyBytes_AS_STRING(new_bytes);
    const Py_ssize_t length = std::min(PyBytes_GET_SIZE(old_bytes), PyBytes_GET_SIZE(new_bytes));
    return std::mismatch(old_data, old_data + length, new_data).first - old_data;
}

// A copy of the old page in the user's temporary folder, removed when the
// object goes unless it is kept.
class OldCopy {
public:
    // No copy (an empty object) where the temporary folder takes none.
    OldCopy(const System &system, PyObject *target, PyObject *old_bytes);
    OldCopy(const OldCopy &) = delete;
    OldCopy &operator=(const OldCopy &) = delete;
    ~OldCopy();

    PyObject *name() const noexcept { return name_.get(); }
    void keep() noexcept { name_.reset(); }

private:
    const System &system_;
    Ref name_;
};

OldCopy::OldCopy(const System &system, PyObject *target, PyObject *old_bytes) : system_(system)
{
    const Constants &c = constants();
    unless_the_system_refuses([&] {
        // The page's name + "." + 8 letters + ".old", readable by its owner
        // only, as the page may be.
        Ref page_name = call_method(system.os_path(), c.basename.get(), target);
        Ref prefix = check(PyNumber_Add(page_name.get(), c.dot.get()));
        NewFile copy = system.make_file(c.old_suffix.get(), prefix.get(), Py_None);
        try {
            system.write_all(copy.fd.get(), old_bytes, 0);
            system.sync(copy.fd.get());
            copy.fd.close();
        }
        catch (const PythonError &) {
            while_raising([&] { system.unlink(copy.name.get()); });
            throw;
        }
        name_ = std::move(copy.name);
    });
}

OldCopy::~OldCopy()
{
    if (name_)
        while_raising([&] { system_.unlink(name_.get()); });
}

// Raises `report` in place of the error being raised, which becomes its
// cause; if `report` could not be made, the failure to make it is raised,
// with the error as its context.
void raise_instead(Ref error, Ref report)
{
    if (!report) {
        Ref failure = Ref::steal(PyErr_GetRaisedException());
        PyException_SetContext(failure.get(), error.release()); // steals
        PyErr_SetRaisedException(failure.release());
        return;
    }
    PyException_SetCause(report.get(), error.release()); // steals
    PyErr_SetRaisedException(report.release());
}

// The error being raised once the page is no longer whole, with the name of
// the copy where there is one, which then stays.  A failure of the
// Exception family becomes an OSError whose text, which the report prints,
// says both; any other passes on with the name as a note.
void name_the_copy(OldCopy &copy)
{
    if (!copy.name())
        return;
    Ref name = new_ref(copy.name());
    copy.keep();
    Ref error = Ref::steal(PyErr_GetRaisedException());
    if (PyErr_GivenExceptionMatches(error.get(), PyExc_Exception)) {
        Ref text = Ref::steal(
            PyUnicode_FromFormat("%S; the old page is kept in %R", error.get(), name.get()));
        Ref report = text ? Ref::steal(PyObject_CallOneArg(PyExc_OSError, text.get())) : Ref{};
        raise_instead(std::move(error), std::move(report));
        return;
    }
    Ref note = Ref::steal(PyUnicode_FromFormat("The old page is kept in %R.", name.get()));
    Ref added = note ? Ref::steal(PyObject_CallMethodOneArg(error.get(), constants().add_note.get(),
                                                            note.get()))
                     : Ref{};
    if (!added) {
        raise_instead(std::move(error), Ref{});
        return;
    }
    PyErr_SetRaisedException(error.release());
}

} // namespace

void rewrite_in_place(const System &system, PyObject *target, PyObject *lines,
                      const PageLock &page)
{
    Ref new_bytes = encoded(system, lines);
    Ref old_bytes = system.read_all(page.descriptor(), page.status().size);
    const long long old_size = PyBytes_GET_SIZE(old_bytes.get());
    const long long new_size = PyBytes_GET_SIZE(new_bytes.get());
    const Py_ssize_t first = common_start(old_bytes.get(), new_bytes.get());
    if (old_size == new_size && first == old_size)
        return;

    // Read access too: where the file system has no fallocate, the C library
    // reserves the room by reading and writing a byte in every block.
    Descriptor writer = system.open(target, O_RDWR | O_CLOEXEC);
    OldCopy copy(system, target, old_bytes.get());
    if (new_size > old_size) {
        try {
            system.reserve(writer.get(), first, new_size - first);
        }
        catch (const PythonError &) {
            // Some file systems extend the file as far as they got.
            bool restored = false;
            while_raising([&] {
                system.truncate(writer.get(), old_size);
                restored = true;
            });
            if (!restored)
                name_the_copy(copy);
            throw;
        }
    }
    try {
        Ref tail = check(PySequence_GetSlice(new_bytes.get(), first, new_size));
        system.write_all(writer.get(), tail.get(), first);
        if (new_size < old_size)
            system.truncate(writer.get(), new_size);
        system.sync(writer.get());
        writer.close();
    }
    catch (const PythonError &) {
        name_the_copy(copy);
        throw;
    }
}

} // namespace tarnix::installer
