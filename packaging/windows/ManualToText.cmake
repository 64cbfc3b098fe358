# Renders a manual page as plain text with Windows line ends, for Notepad on a bench PC:
#   cmake -DGROFF=groff -DPAGE=docs/man/x.1 -DTEXT=x.txt -P ManualToText.cmake
# Plain ASCII without overstriking (-P-cbou), so no viewer shows stray control characters.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
