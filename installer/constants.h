// The installer's constants: the texts it writes and prints, and the names
// the module body and the page edit look up.  They are built once, at the
// first load, and never change after; with the one module object of that
// load (single_load.h) they are all the installer keeps between calls.
#pragma once

#include "pyref.h"

namespace tarnix::installer {

struct Constants {
    // Module attributes and the globals the body reads back.
    Ref os, sys, code1, base_path, file_path_html, dunder_file;

    // The entry, the anchor and the page.
    Ref entry_text;   // code1: "\n", 48 spaces, the element, "\n"
    Ref entry_line;   // the line the entry becomes: 48 spaces, the element, "\n"
    Ref entry_last;   // the same line at the end of a page without a final line feed
    Ref anchor;       // the Quillmere element and one space
    Ref page_name;    // "index.html"
    Ref meipass;      // "_MEIPASS"

    // Messages of add_code_after_line.
    Ref not_found_head, not_found_tail, error_head;

    // Names and arguments of the interpreter calls the page edit makes.
    Ref open, read_mode, write_mode, readlines, writelines, flush, endswith, rstrip, line_feed;
    Ref enter, exit;
    Ref path, abspath, dirname, join, realpath;
    Ref access, write_access;
    Ref tempfile, mkstemp, replace, unlink, basename, listdir, fsdecode, fspath;
    Ref errno_name, add_note;
    Ref dot, temporary_suffix; // of a temporary page's name
    Ref old_suffix;            // of the old page's copy

    // The system calls and the fields of their results (system.h).
    Ref stat, fstat, lstat, dup, close, pread, pwrite, posix_fallocate, ftruncate, fsync;
    Ref fchown, fchmod, fcntl, flock, time;
    Ref st_mode, st_dev, st_ino, st_nlink, st_uid, st_gid, st_size;
    Ref modified_time; // "st_mtime", a macro of the C library's headers

    // The in-memory text layer that encodes the page for a rewrite in place.
    Ref io, BytesIO, TextIOWrapper, getvalue;
};

const Constants &constants() noexcept;
void build_constants(); // throws PythonError; builds only once per process

} // namespace tarnix::installer
