"""The table of candidates as the player reads it: for every base unit the
table offers, the chances of the session at this table beside the
simulator's and the estimate, then what a session is worth, the best any
plan of one bet a spin could do and bold play, and which base unit is best."""

from estimates import MISSING, SESSIONS, Refused, label

CHANCES = (f"  {'base unit':>9}  {'Won':>8}  {'Table Limit':>11}  {'simulator':>9}  "
           f"{'estimate':>8}  {'95% interval':>17}")
WORTH = (f"  {'base unit':>9}  {'exp. profit':>11}  {'exp. spins':>10}  {'time':>8}  "
         f"{'loss/hour':>9}  {'if missed':>9}  {'worst':>9}")


def percent(fraction, width=8):
    """A chance as the table shows it; one too small for two decimals is
    not shown as zero."""
    if fraction is None:
        return f"{'--':>{width}}"
    if 0 < fraction < 0.00005:
        return f"{'<0.01 %':>{width}}"
    return f"{100 * fraction:>{width - 2}.2f} %"


def chance_row(row, mark=""):
    """A row of the chances: "Won" and "Table Limit" of the session at this
    table (the latter only where it can happen), the simulator's exact
    chance, the estimate and its interval, then what explains it and the
    marks."""
    live = row.live_odds
    won = percent(live.won if live else None)
    limit = percent(live.table_limit, 11) if live and live.table_limit > 0 else f"{'':>11}"
    simulator = percent(row.exact.goal_reached if row.exact else None, 9)
    if row.interval is None:
        interval = f"{'':>17}"
    else:
        low, high = row.interval
        interval = f"{low:>6.2f} - {high:>6.2f} %"
    text = (f"  {label(row.base_unit):>9}  {won}  {limit}  {simulator}  "
            f"{row.percentage:>6.2f} %  {interval}")
    notes = [note for note in (row.why_zero,
                               f"simulator: {row.exact_error}" if row.exact_error else None,
                               f"simulator: too many states to solve here ({row.unsolved_states})"
                               if row.unsolved_states is not None else None,
                               live_note(row.live), mark) if note]
    return text + ("  " + "; ".join(notes) if notes else "")


def live_note(live):
    """Why a row has no odds at this table, where that is the row's own
    case (a build without them is said once, under the table)."""
    if isinstance(live, Refused) and MISSING not in live.text:
        return f"at the table: {live}"
    return None


def duration(seconds):
    whole = round(seconds)
    return f"{whole // 3600}:{whole // 60 % 60:02d}:{whole % 60:02d}"


def worth_row(row, cycle):
    """What a session at the table is worth: expected profit and spins, the
    time at the table (the spins times the table's cycle of `cycle`
    seconds) and the loss per hour; when the goal is missed, the expected
    final balance and the worst one with a probability above 1e-9."""
    odds = row.worth
    if odds is None:
        return f"  {label(row.base_unit):>9}  {'--':>11}  {'--':>10}"
    seconds = odds.mean_spins * cycle
    profit = row.expected_profit
    per_hour = f"{-profit / (seconds / 3600):>9.2f}" if seconds > 0 else f"{'':>9}"
    missed = getattr(odds, "mean_final_balance_if_missed", None)
    worst = getattr(odds, "worst_balance", None)
    return (f"  {label(row.base_unit):>9}  {profit:>+11.2f}  {odds.mean_spins:>10.1f}  "
            f"{duration(seconds):>8}  {per_hour}  "
            f"{'--' if missed is None else f'{missed:.2f}':>9}  "
            f"{'--' if worst is None else label(worst):>9}")


def worth_caption(rows, currency, cycle):
    """The lines above the table of what a session is worth: in which
    currency, from which odds, and what its columns mean."""
    source = ("the odds of the session at this table" if any(row.live_odds for row in rows)
              else "the simulator's exact odds (none of the session at this table)")
    return [f"  what a session is worth, in {currency}, from {source}; a spin every "
            f"{label(cycle)} s:",
            "  if missed: the expected final balance when the goal is not reached; worst: the "
            "least final balance with a probability above 1e-9"]


def spread_lines(rows):
    """A line where rows with odds at this table have no spread of the final
    balance: only a build of Tarnix_Odds without it leaves it out, since
    every candidate is asked for it with its odds."""
    left_out = [row for row in rows
                if row.live_odds is not None
                and getattr(row.live_odds, "final_balances", None) is None]
    if not left_out:
        return []
    which = ", ".join(label(row.base_unit) for row in left_out)
    return [f"  if missed and worst left out for {which}: this build of Tarnix_Odds gives no "
            f"distribution of the final balance"]


def ceiling_line(ceiling, currency, chip=None):
    """The best any plan of one bet a spin could reach at this table, whose
    smallest chip is `chip`."""
    head = "  best plan of one bet a spin at this table"
    if isinstance(ceiling, Refused):
        return f"{head}: not known here ({ceiling})"
    if ceiling.first_bet is None:
        # Decided before a spin: the goal is already reached, or not even
        # the smallest chip fits within the loss limit.
        if ceiling.lower >= 1:
            why = "the goal is reached before any bet"
        else:
            smallest = "" if chip is None else f" ({label(chip)} {currency})"
            why = f"the loss limit leaves less than the smallest chip{smallest} to stake"
        return f"{head}: {percent(ceiling.upper, 0).strip()}, with no bet at all: {why}"
    return (f"{head}: at most {percent(ceiling.upper, 0).strip()} (certified); a plan found "
            f"reaches {percent(ceiling.lower, 0).strip()}, its first bet "
            f"{'an' if ceiling.first_bet[0] in 'aeiou' else 'a'} {ceiling.first_bet} of "
            f"{label(ceiling.first_stake)} {currency}, expected loss "
            f"{ceiling.mean_loss:.2f} {currency} over {ceiling.mean_spins:.1f} spins")


def bold_play_line(bold, currency):
    """Bold play on an even chance: the stake that reaches the goal, as far
    as the floor and the table let it."""
    head = "  bold play on an even chance"
    if isinstance(bold, Refused):
        return f"{head}: not known here ({bold})"
    return (f"{head}: {percent(bold.goal_reached, 0).strip()}, expected loss "
            f"{bold.mean_loss:.2f} {currency} over {bold.mean_spins:.1f} spins")


def picks_line(best_row, picked, pick_percentage, skipped=()):
    """The exactly best beside the search's pick, and whether they differ;
    `skipped`: the rows left unsolved, which it does not consider."""
    if best_row is None:
        return (f"  exactly best: none of the candidates has exact odds; Tarnix_Optimal_Base_Unit "
                f"picked {label(picked.base_unit)} ({pick_percentage:.2f} % estimated)")
    verdict = "the same" if best_row is picked else "they differ"
    where = " at this table" if best_row.at_table else ""
    exact = f", exact {picked.exact_percentage:.2f} %" if picked.exact is not None else ""
    if picked.at_table and picked.chance is not None:
        exact += f", at this table {100 * picked.chance:.2f} %"
    among = (f" of the solved candidates (not {', '.join(label(r.base_unit) for r in skipped)}"
             f": too many states to solve here)" if skipped else "")
    return (f"  exactly best{among}: {label(best_row.base_unit)} with "
            f"{100 * best_row.chance:.2f} %{where}; Tarnix_Optimal_Base_Unit picked "
            f"{label(picked.base_unit)} (estimate {pick_percentage:.2f} %{exact}): {verdict}")


def missing_lines(rows):
    """One line for odds this build of Tarnix_Odds cannot give."""
    if any(isinstance(row.live, Refused) and MISSING in row.live.text for row in rows):
        return ["  Won and Table Limit at this table: live_odds is " + MISSING]
    return []


def footnote(rows, searched, worked):
    """What the figures rest on, and how the estimates fared against the
    exact chances: about one interval in 20 misses it by chance."""
    bounds = [row.exact.error_bound for row in rows if row.exact is not None]
    bounds += [row.live_odds.error_bound for row in rows if row.live_odds is not None]
    certain = f"exact odds within {max(bounds):.1g} (the solver's bound); " if bounds else ""
    both = [row for row in rows if row.exact is not None and row.interval is not None]
    inside = sum(not row.exact_outside for row in both)
    held = (f"the simulator's exact chance lies inside {inside} of {len(both)} estimates' 95% "
            f"intervals (19 in 20 expected); " if both else "")
    return (f"  ({certain}{held}Wilson's 95% interval for {SESSIONS} sessions; search "
            f"{searched:.1f} s, table {worked:.1f} s)")
