#include "live/live_constants.h"

#include "api.h"

namespace tarnix {
namespace {

// Never destroyed, like the module's other constants.
LiveConstants &the_live_constants = *new LiveConstants;

Ref real(double value) { return check(PyFloat_FromDouble(value)); }

void name_host_functions(LiveConstants &c)
{
    c.max_bets = interned("max_bets");
    c.is_light = interned("is_light");
    c.mute = interned("mute");
    c.speak_message = interned("speak_message");
    c.can_I_bet = interned("can_I_bet");
    c.bet_time_closed = interned("bet_time_closed");
    c.result_check = interned("result_check");
    c.find_best_combination = interned("find_best_combination");
    c.click_at_base_unit = interned("click_at_base_unit");
    c.click_on_number = interned("click_on_number");
    c.click_on_six = interned("click_on_six");
    c.click_on_square = interned("click_on_square");
    c.click_at_repeat = interned("click_at_repeat");
    c.click_at_double = interned("click_at_double");
    c.format_time = interned("format_time");
    c.save_balance = interned("save_balance");
    c.save_data = interned("save_data");
    c.send_email = interned("send_email");

    c.LiveGraph = interned("LiveGraph");
    c.update_graph = interned("update_graph");
    c.keep_alive = interned("keep_alive");
    c.run = interned("run");
}

void name_standard_functions(LiveConstants &c)
{
    c.sleep = interned("sleep");
    c.now = interned("now");
    c.date = interned("date");
    c.strftime = interned("strftime");
    c.items = interned("items");
    c.os = interned("os");
    c.environ = interned("environ");
    c.get = interned("get");
}

void write_texts(LiveConstants &c)
{
    c.window_title = interned("Live Stats");
    c.icon_path = interned("assets/Rotelmo_logo.ico");
    c.repeat_version = interned("version2");
    c.date_format = interned("%d/%m/%Y");
    c.won = interned("Won");
    c.lost = interned("Lost");
    c.tied = interned("Tied");
    c.table_limit = interned("Table Limit");
    c.sender_variable = interned("TARNIX_REPORT_SENDER");
    c.default_sender = interned(default_report_sender);
    Ref keyword = interned("from_addr");
    c.from_addr = check(PyTuple_Pack(1, keyword.get()));
}

void write_numbers(LiveConstants &c)
{
    c.click_pause = real(0.05);
    c.closed_window_pause = real(0.2);
    c.message_pause = integer(7);
    c.result_spin = integer(1);
    for (std::size_t i = 0; i < straight_up_positions.size(); ++i)
        c.straight_ups[i] = integer(straight_up_positions[i]);
    for (std::size_t i = 0; i < six_line_positions.size(); ++i)
        c.six_lines[i] = integer(six_line_positions[i]);
    for (std::size_t i = 0; i < corner_positions.size(); ++i)
        for (std::size_t j = 0; j < 2; ++j)
            c.corners[i][j] = integer(corner_positions[i][j]);
}

} // namespace

const LiveConstants &live_constants() noexcept { return the_live_constants; }

void build_live_constants()
{
    LiveConstants c;
    name_host_functions(c);
    name_standard_functions(c);
    write_texts(c);
    write_numbers(c);
    the_live_constants = std::move(c);
}

} // namespace tarnix
