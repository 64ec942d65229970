/*
 * Moves a generator's state to and from a Mirror, either through the 625-item tuple or directly in
 * the object's memory. words_in_place permits the direct way after comparing memory with the
 * tuple, and keeps the verdict for the process. When it returns null, the tuple functions remain.
 */
#include "offline/generator_state.h"

#include "api.h"

#include <cstring>

namespace tarnix {

ReportedState reported_state(PyObject *state)
{
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != Mirror::words + 1) {
        PyErr_SetString(PyExc_ValueError, "unexpected state of the random generator");
        throw PythonError{};
    }
    ReportedState r;
    for (int i = 0; i < Mirror::words; ++i) {
        unsigned long word = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state, i));
        if (word == static_cast<unsigned long>(-1) && PyErr_Occurred())
            throw PythonError{};
        r.words[i] = static_cast<std::uint32_t>(word);
    }
    long index = PyLong_AsLong(PyTuple_GET_ITEM(state, Mirror::words));
    if (index == -1 && PyErr_Occurred())
        throw PythonError{};
    // 624 is allowed: the block is used up, so a mirror loaded with it buffers nothing and
    // regenerates at its next draw.
    if (index < 0 || index > Mirror::words) {
        PyErr_SetString(PyExc_ValueError, "unexpected state of the random generator");
        throw PythonError{};
    }
    r.index = static_cast<int>(index);
    return r;
}

Ref state_tuple(const Mirror &mirror)
{
    Ref tuple = check(PyTuple_New(Mirror::words + 1));
    const std::uint32_t *words = mirror.state();
    for (int i = 0; i < Mirror::words; ++i)
        PyTuple_SET_ITEM(tuple.get(), i, check(PyLong_FromUnsignedLong(words[i])).release());
    PyTuple_SET_ITEM(tuple.get(), Mirror::words, integer(mirror.index()).release());
    return tuple;
}

bool WordsInPlace::load(Mirror &mirror) const noexcept
{
    if (index < 0 || index > Mirror::words)
        return false;
    mirror.load(state, index);
    return true;
}

void WordsInPlace::store(const Mirror &mirror) noexcept
{
    // The mirror may have regenerated since it was loaded, so the words must go back with the
    // index, which would otherwise point into an older block.
    std::memcpy(state, mirror.state(), sizeof state);
    index = mirror.index();
}

namespace {

// What the first comparison found, for the process.
enum class Layout { unknown, same, other };
Layout in_place_layout = Layout::unknown;

} // namespace

WordsInPlace *words_in_place(PyObject *generator, PyObject *getstate)
{
    if (in_place_layout == Layout::other || !Py_IS_TYPE(getstate, &PyMethodDescr_Type))
        return nullptr;
    PyTypeObject *base = reinterpret_cast<PyDescrObject *>(getstate)->d_type;
    // Checked before the cast, so that a differently sized base is never read as this struct.
    // Subclass instances pass too, as the base's part lies at their front.
    if (base->tp_basicsize != static_cast<Py_ssize_t>(sizeof(WordsInPlace)) ||
        !PyObject_TypeCheck(generator, base))
        return nullptr;
    auto *words = reinterpret_cast<WordsInPlace *>(generator);
    if (in_place_layout == Layout::same)
        return words;
    // Once: the words and index in place against the state reported.
    const ReportedState r = reported_state(call(getstate, generator).get());
    const bool same = r.index == words->index &&
                      std::memcmp(r.words, words->state, sizeof r.words) == 0;
    // If getstate or its parsing throws, the layout stays unknown and the next call compares
    // again.
    in_place_layout = same ? Layout::same : Layout::other;
    return same ? words : nullptr;
}

} // namespace tarnix
