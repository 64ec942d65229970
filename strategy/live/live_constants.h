// The texts, names and numbers of the live session.  They are built with
// the module's constants, once per load, and never change after.
#pragma once

#include "pyref.h"
#include "rules/layout.h"

namespace tarnix {

struct LiveConstants {
    // The host's functions, by name (module `Rotelmo`).
    Ref max_bets, is_light, mute, speak_message, can_I_bet, bet_time_closed, result_check;
    Ref find_best_combination, click_at_base_unit, click_on_number, click_on_six,
        click_on_square, click_at_repeat, click_at_double;
    Ref format_time, save_balance, save_data, send_email;

    // The live graph (module `Live_Graph`) and its methods.
    Ref LiveGraph, update_graph, keep_alive, run;

    // Standard library names: time.sleep, datetime.now().date().strftime,
    // dict.items, os.environ.get.
    Ref sleep, now, date, strftime, items, os, environ, get;

    // Texts.
    Ref window_title, icon_path, repeat_version, date_format;
    Ref won, lost, tied, table_limit;

    // The report's sender: the one setting of the system, read from the
    // environment at the end of every session, with a default for machines
    // that do not set it.  `from_addr` is the keyword it travels under.
    Ref sender_variable, default_sender, from_addr;

    // Pauses in seconds: after a click, after the betting window closed,
    // between the two spoken messages.
    Ref click_pause, closed_window_pause, message_pause;

    // The second argument of result_check.
    Ref result_spin;

    // Table positions of the layout, in placing order.
    Ref straight_ups[straight_up_positions.size()];
    Ref six_lines[six_line_positions.size()];
    Ref corners[corner_positions.size()][2];
};

const LiveConstants &live_constants() noexcept;
void build_live_constants(); // throws PythonError

// The sender address when TARNIX_REPORT_SENDER is not set.
inline constexpr const char *default_report_sender = "tarnix-reports@localhost";

} // namespace tarnix
