"""The session report as an RFC 5322 message."""

import email.utils
from email.message import EmailMessage
from email.policy import SMTP

from chips import money


def build_report(casino, table, to_addr, result, currency, base_unit, initial_balance,
                 balance, goal, total_time, strategy, from_addr):
    message = EmailMessage(policy=SMTP)
    message["From"] = from_addr
    message["To"] = to_addr
    message["Subject"] = f"{strategy} session at {casino}: {result}"
    message["Date"] = email.utils.formatdate(localtime=True)
    domain = str(from_addr).rpartition("@")[2] or "rotelmo.invalid"
    message["Message-ID"] = email.utils.make_msgid(domain=domain)
    message.set_content(_body(casino, table, result, currency, base_unit, initial_balance,
                              balance, goal, total_time, strategy))
    return message


def _body(casino, table, result, currency, base_unit, initial_balance, balance, goal,
          total_time, strategy):
    figures = [
        ("Strategy", strategy),
        ("Casino", casino),
        ("Table", table),
        ("Outcome", result),
        ("Base unit", f"{base_unit} {currency}"),
        ("Starting balance", f"{initial_balance} {currency}"),
        ("Final balance", f"{balance} {currency}"),
    ]
    try:
        profit = money(balance) - money(initial_balance)
        figures.append(("Profit", f"{profit:+} {currency}"))
    except TypeError:
        pass
    figures += [("Goal", f"{goal} {currency}"), ("Duration", total_time)]
    width = max(len(name) for name, _ in figures) + 2
    lines = [f"Rotelmo session report: {strategy} at {casino}", ""]
    lines += [f"{name + ':':<{width}}{value}" for name, value in figures]
    return "\n".join(lines) + "\n"
