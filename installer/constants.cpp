#include "constants.h"

#include "api.h"

#include <string>

#include <unistd.h>

namespace tarnix::installer {
namespace {

// Never destroyed: releasing references after the interpreter has finalised
// would touch freed memory.
Constants &the_constants = *new Constants;
bool built = false;

constexpr const char *element = "<option value=\"Tarnix\">Tarnix</option>";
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
    Constants c;
    c.os = interned("os");
    c.sys = interned("sys");
    c.add_code_after_line = interned("add_code_after_line");
    c.code1 = interned("code1");
    c.base_path = interned("base_path");
    c.file_path_html = interned("file_path_html");
    c.dunder_file = interned("__file__");

    const std::string line = std::string(indentation, ' ') + element;
    c.entry_text = text("\n" + line + "\n");
    c.entry_line = text(line + "\n");
    c.entry_last = text(line);
    c.anchor = text("<option value=\"Quillmere\">Quillmere</option> ");
    c.page_name = text("index.html");
    c.meipass = interned("_MEIPASS");

    c.not_found_head = text("Target line '");
    c.not_found_tail = text("' not found in file. Code not added.");
    c.error_head = text("An error occurred: ");

    c.open = interned("open");
    c.read_mode = interned("r");
    c.write_mode = interned("w");
    c.readlines = interned("readlines");
    c.writelines = interned("writelines");
    c.flush = interned("flush");
    c.endswith = interned("endswith");
    c.rstrip = interned("rstrip");
    c.line_feed = interned("\n");
    c.enter = interned("__enter__");
    c.exit = interned("__exit__");
    c.path = interned("path");
    c.abspath = interned("abspath");
    c.dirname = interned("dirname");
    c.join = interned("join");
    c.realpath = interned("realpath");
    c.access = interned("access");
    c.write_access = integer(W_OK);
    c.tempfile = interned("tempfile");
    c.mkstemp = interned("mkstemp");
    c.stat = interned("stat");
    c.st_mode = interned("st_mode");
    c.permission_mask = integer(07777);
    c.chmod = interned("chmod");
    c.fsync = interned("fsync");
    c.replace = interned("replace");
    c.unlink = interned("unlink");
    c.close = interned("close");
    the_constants = std::move(c);
    built = true;
}

} // namespace tarnix::installer
