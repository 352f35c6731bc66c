"""NFS lab: the commit's files replaced by a rename from the other host.

A local login verifies on one host while the other host renames a new copy
over one of the commit's files (the user file, the verified-numbers list or
the door-information file, each kept on the shared board here), once at the
notice and once with the password typed but before its Enter; both ways
round, a door on the v4.2 host with the rename from the v3 host and the other
way. Checked through the server's own file system:

- renamed at the notice: the door ends with status 0 and the commit went into
  the new file whole;
- renamed before the Enter: either the same, or status 1 with the error that
  the file was replaced and nothing was committed, and then nothing written:
  the list without the new line, the user record and the door-information
  file as they were, no success entry. Never the list's line without the
  raised level.
"""

import nfslab
from nfslab import CLIENT, SERVER, on_server, read
from scenario import LOG_HEADER, OTHER_VERIFIED, match_stamped, verified_line, verified_local_entry

REPLACED = b"Tolvane: File replaced during the commit, nothing was committed: "


def files_of(bbs):
    """The board's files as the server has them (None: absent)."""
    found = {}
    for key in ("users", "zelkver", "info", "log"):
        try:
            found[key] = read(on_server(getattr(bbs, key)))
        except FileNotFoundError:
            found[key] = None
    return found


def check_outcome(bbs, outcome, before, may_refuse):
    after = files_of(bbs)
    committed = (after["users"] == bbs.committed_users(b"212-555-1234") and
                 after["info"] == bbs.committed_info())
    listed = after["zelkver"] != before["zelkver"]
    assert committed == listed, (
        f"half a commit: user record and door information {'' if committed else 'not '}"
        f"committed, the number {'' if listed else 'not '}listed; {outcome}")
    if outcome.status == 0:
        assert committed, f"status 0 without the commit; {outcome}"
        match_stamped("list", after["zelkver"], [OTHER_VERIFIED, *verified_line()],
                      outcome.started, outcome.ended)
        match_stamped("log", after["log"], [LOG_HEADER, *verified_local_entry()],
                      outcome.started, outcome.ended)
        return "committed"
    assert may_refuse, f"the door failed: {outcome}"
    assert outcome.status == 1, outcome
    assert outcome.last_line().startswith(REPLACED), outcome
    assert after == dict(before, log=after["log"]), "something was written"
    return "refused"


def replaced(name, file_key, moment, door_host):
    """The door on `door_host`, `file_key` renamed over from the other host at
    `moment` ("notice" or "enter")."""
    bbs = nfslab.board(name)
    before = files_of(bbs)
    request = ("nfslab.rename_over", (getattr(bbs, file_key),))
    at = {"at_notice": request} if moment == "notice" else {"before_enter": request}
    if door_host == SERVER:
        outcome = nfslab.verify_here(bbs, **at)
    else:
        outcome = nfslab.other().call("nfslab.verify_here", bbs, at.get("at_notice"),
                                      at.get("before_enter"))
    print(f"{name}: {check_outcome(bbs, outcome, before, moment == 'enter')}")


def scenario_of(file_key, moment, door_host):
    name = f"{file_key}_renamed_at_{moment}_door_on_{door_host.replace('-', '_')}"

    def run():
        replaced(name, file_key, moment, door_host)
    run.__name__ = name
    return run


SCENARIOS = [scenario_of(key, moment, door_host)
             for key in ("users", "zelkver", "info")
             for moment in ("notice", "enter")
             for door_host in (SERVER, CLIENT)]

if __name__ == "__main__":
    nfslab.main(SCENARIOS)
