/*
 * Turns the live session's names, texts, pauses and table positions into Python objects once, so
 * that the session's calls can reuse them. build_live_constants interns the text table, adds the
 * keyword tuple and the numbers to a local set, and moves it into the lasting object that
 * live_constants() returns.
 */
#include "live/live_constants.h"

#include "api.h"

namespace tarnix {
namespace {

// Never destroyed, like the module's other constants.
LiveConstants &the_live_constants = *new LiveConstants;

Ref real(double value) { return check(PyFloat_FromDouble(value)); }

using L = LiveConstants;

// Each row ties a field to its text. A text field added to LiveConstants needs a row here, or
// intern_all has nothing to fill it from.
constexpr InternedText<L> texts[] = {
    // The host's functions and the live graph's.
    {&L::max_bets, "max_bets"},
    {&L::is_light, "is_light"},
    {&L::mute, "mute"},
    {&L::speak_message, "speak_message"},
    {&L::can_I_bet, "can_I_bet"},
    {&L::bet_time_closed, "bet_time_closed"},
    {&L::result_check, "result_check"},
    {&L::find_best_combination, "find_best_combination"},
    {&L::click_at_base_unit, "click_at_base_unit"},
    {&L::click_on_number, "click_on_number"},
    {&L::click_on_six, "click_on_six"},
    {&L::click_on_square, "click_on_square"},
    {&L::click_at_repeat, "click_at_repeat"},
    {&L::click_at_double, "click_at_double"},
    {&L::format_time, "format_time"},
    {&L::save_balance, "save_balance"},
    {&L::save_data, "save_data"},
    {&L::send_email, "send_email"},
    {&L::LiveGraph, "LiveGraph"},
    {&L::update_graph, "update_graph"},
    {&L::keep_alive, "keep_alive"},
    {&L::run, "run"},
    // The standard library's.
    {&L::sleep, "sleep"},
    {&L::now, "now"},
    {&L::date, "date"},
    {&L::strftime, "strftime"},
    {&L::items, "items"},
    {&L::os, "os"},
    {&L::environ, "environ"},
    {&L::get, "get"},
    // Texts.
    {&L::window_title, "Live Stats"},
    {&L::icon_path, "assets/Rotelmo_logo.ico"},
    {&L::repeat_version, "version2"},
    {&L::date_format, "%d/%m/%Y"},
    {&L::won, "Won"},
    {&L::lost, "Lost"},
    {&L::tied, "Tied"},
    {&L::table_limit, "Table Limit"},
    {&L::sender_variable, "TARNIX_REPORT_SENDER"},
    {&L::default_sender, default_report_sender},
};

void write_numbers(LiveConstants &c)
{
    c.click_pause = real(0.05);
    c.closed_window_pause = real(0.2);
    c.message_pause = integer(7);
    c.result_spin = integer(1);
    for (std::size_t i = 0; i < straight_up_positions.size(); ++i)
        c.straight_ups[i] = integer(straight_up_positions[i]);
    // As with the straight ups, the field has the layout array's own size, so the index stays in
    // range and keeps the placing order.
    for (std::size_t i = 0; i < six_line_positions.size(); ++i)
        c.six_lines[i] = integer(six_line_positions[i]);
    // A corner is two table positions: corners[i][0] and corners[i][1] hold the pair in the
    // layout's order.
    for (std::size_t i = 0; i < corner_positions.size(); ++i)
        for (std::size_t j = 0; j < 2; ++j)
            c.corners[i][j] = integer(corner_positions[i][j]);
}

} // namespace

const LiveConstants &live_constants() noexcept { return the_live_constants; }

void build_live_constants()
{
    // The shared set is replaced only after each step has succeeded; a PythonError before the move
    // leaves it untouched.
    LiveConstants c;
    intern_all(c, texts);
    // Kept out of the table because the field holds a one-element tuple, not the string itself.
    // The tuple takes its own reference, so `keyword` may go at the end of the function.
    Ref keyword = interned("from_addr");
    c.from_addr = check(PyTuple_Pack(1, keyword.get()));
    write_numbers(c);
    the_live_constants = std::move(c);
}

} // namespace tarnix
