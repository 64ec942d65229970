// The temporary file of a replace, and the clean-up of those that edits
// killed midway left behind.
#pragma once

#include "pyref.h"
#include "system.h"

namespace tarnix::installer {

// A new file beside the page `target`, named after it: "." + the page's
// name + "." + 8 of mkstemp's letters + ".tmp", hidden and telling whose it
// is; readable and writable by its owner only.  It is locked from the
// moment it is made until it has replaced the page or is removed, so that
// the clean-up of another edit leaves it alone.  Unless it has replaced the
// page, it is removed when the object goes.
class TemporaryPage {
public:
    // An empty object, and no file, where the folder allows no new file (a
    // denied permission, a read-only mount); any other failure propagates.
    static TemporaryPage make(const System &system, PyObject *target);

    TemporaryPage(TemporaryPage &&) noexcept = default;
    TemporaryPage &operator=(TemporaryPage &&) = delete;
    ~TemporaryPage();

    explicit operator bool() const noexcept { return static_cast<bool>(name_); }
    PyObject *name() const noexcept { return name_.get(); }
    // A descriptor of the file for as long as the object lives.
    PyObject *holder() const noexcept { return holder_.get(); }
    // The descriptor to write through, for a taker that closes it; the lock
    // stays with `holder`.
    [[nodiscard]] Ref writer() noexcept { return writer_.release(); }

    // os.replace(name, target): from now on the file is the page's.
    void replace(PyObject *target);

private:
    TemporaryPage(const System &system, Ref name, Descriptor writer) noexcept;

    const System *system_ = nullptr;
    Ref name_;
    Descriptor writer_, holder_;
};

// Removes what edits of the page `target` that were killed midway left
// behind: entries of the page's folder that follow the temporary page's
// pattern, are regular files and that no running edit holds; held means
// locked, or, where the file system keeps no locks, changed within the last
// hour.  Whatever the system will not remove stays.
void remove_leftovers(const System &system, PyObject *target);

} // namespace tarnix::installer
