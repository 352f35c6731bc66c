"""The door's own fixed texts, as it shows them (the sysop's texts are the
door directory's files). Importing this sets no clock: the demo uses it."""

CRLF = b"\r\n"
# The product banner's wording is the door's own; the version line is fixed.
BANNER = b"Tolvane callback verification door"
VERSION = b"Version 1.00\xe1"
PAUSE_TEXT = b"    Press any key to continue"
MENU_PROMPT = b"(C)ontinue with Verify or (A)bort and return to PCBoard "
RETURNING = b"Returning to PCBoard."
REFUSED = b"Sorry, but the number you entered cannot be verified at this time."
LOCAL_SUCCESS = b"You are now verified! Enjoy the system..."
