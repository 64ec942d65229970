/*
 * Makes the Python strings and the one integer the installer uses in a local set, then moves the
 * finished set into a single object that lives as long as the process. Callers read it through a
 * reference and borrow its pointers, so build_constants must have succeeded before any of them
 * runs; until then the members are empty.
 */
#include "constants.h"

#include "api.h"

#include <string>

#include <unistd.h>

namespace tarnix::installer {
namespace {

// Never destroyed: releasing references after the interpreter has finalised
// would touch freed memory.
Constants &the_constants = *new Constants;
// Set last, so a build that throws leaves it false and a later call starts afresh.
bool built = false;

constexpr const char *element = "<option value=\"Tarnix\">Tarnix</option>";
// entry_listed compares whole lines, so with another count an entry already on a page would go
// unrecognised and be added again.
constexpr std::size_t indentation = 48; // spaces, not tabs

Ref text(const std::string &value)
{
    return check(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

} // namespace

const Constants &constants() noexcept { return the_constants; }

void build_constants()
{
    if (built)
        return;
    using C = Constants;
    // A member neither listed here nor set below stays empty, and its get() yields null.
    static constexpr InternedText<C> names[] = {
        {&C::os, "os"},
        {&C::sys, "sys"},
        {&C::code1, "code1"},
        {&C::base_path, "base_path"},
        {&C::file_path_html, "file_path_html"},
        {&C::dunder_file, "__file__"},
        {&C::meipass, "_MEIPASS"},
        {&C::open, "open"},
        {&C::read_mode, "r"},
        {&C::write_mode, "w"},
        {&C::readlines, "readlines"},
        {&C::writelines, "writelines"},
        {&C::flush, "flush"},
        {&C::endswith, "endswith"},
        {&C::rstrip, "rstrip"},
        {&C::line_feed, "\n"},
        {&C::enter, "__enter__"},
        {&C::exit, "__exit__"},
        {&C::path, "path"},
        {&C::abspath, "abspath"},
        {&C::dirname, "dirname"},
        {&C::join, "join"},
        {&C::realpath, "realpath"},
        {&C::access, "access"},
        {&C::tempfile, "tempfile"},
        {&C::mkstemp, "mkstemp"},
        {&C::replace, "replace"},
        {&C::unlink, "unlink"},
        {&C::basename, "basename"},
        {&C::listdir, "listdir"},
        {&C::fsdecode, "fsdecode"},
        {&C::fspath, "fspath"},
        {&C::errno_name, "errno"},
        {&C::add_note, "add_note"},
        {&C::dot, "."},
        {&C::temporary_suffix, ".tmp"},
        {&C::old_suffix, ".old"},
        {&C::stat, "stat"},
        {&C::fstat, "fstat"},
        {&C::lstat, "lstat"},
        {&C::dup, "dup"},
        {&C::close, "close"},
        {&C::pread, "pread"},
        {&C::pwrite, "pwrite"},
        {&C::posix_fallocate, "posix_fallocate"},
        {&C::ftruncate, "ftruncate"},
        {&C::fsync, "fsync"},
        {&C::fchown, "fchown"},
        {&C::fchmod, "fchmod"},
        {&C::fcntl, "fcntl"},
        {&C::flock, "flock"},
        {&C::time, "time"},
        {&C::st_mode, "st_mode"},
        {&C::st_dev, "st_dev"},
        {&C::st_ino, "st_ino"},
        {&C::st_nlink, "st_nlink"},
        {&C::st_uid, "st_uid"},
        {&C::st_gid, "st_gid"},
        {&C::st_size, "st_size"},
        {&C::modified_time, "st_mtime"},
        {&C::io, "io"},
        {&C::BytesIO, "BytesIO"},
        {&C::TextIOWrapper, "TextIOWrapper"},
        {&C::getvalue, "getvalue"},
    };
    // If a step throws, this local releases what was made and the_constants stays untouched.
    Constants c;
    intern_all(c, names);

    const std::string line = std::string(indentation, ' ') + element;
    // The edit strips the anchor line's line feed and the leading one here restores it. The
    // element has 38 characters, so this text has 88, and the page gains a line of 87, equal to
    // entry_line.
    c.entry_text = text("\n" + line + "\n");
    c.entry_line = text(line + "\n");
    c.entry_last = text(line);
    // The closing space counts in the containment test: an element followed directly by a line
    // feed is no match.
    c.anchor = text("<option value=\"Quillmere\">Quillmere</option> ");
    c.page_name = text("index.html");

    c.not_found_head = text("Target line '");
    c.not_found_tail = text("' not found in file. Code not added.");
    c.error_head = text("An error occurred: ");

    c.write_access = integer(W_OK);
    the_constants = std::move(c);
    built = true;
}

} // namespace tarnix::installer
