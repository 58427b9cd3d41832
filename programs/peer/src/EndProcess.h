// Ends the process at once with a status, for a handler that runs beside
// other threads (tamoipc-host --peer): C stdio is flushed, and nothing else
// runs (no static destructors, atexit handlers or, on Windows, DLL detach
// routines), since the other threads may be in the middle of using what
// those would free.
#ifndef TAMO_PEER_ENDPROCESS_H
#define TAMO_PEER_ENDPROCESS_H

[[noreturn]] void EndProcessAtOnce(int status);

#endif
