// The modem definition of a serial line, filled from its modem.def: the
// connect rows that recognise a modem's "connected" answer, the modem command
// strings and the pauses of the modem dialogue.
#pragma once

#include <string>
#include <vector>

namespace kavo {

struct ConnectRow {
    int port_bps = 0;    // port speed to switch to, 0 keep
    int connect_bps = 0; // speed the modem reports, 0 taken from the text
    int link_bps = 0;    // third speed, for transfer-time estimates
    int protocol = 0;    // protocol code of the connect
    std::string text;    // the answer text (a modem string)
};

struct MODEMDEF {
    static constexpr int max_connect = 50;
    std::vector<ConnectRow> connect; // at most max_connect rows, in file order
    int cmdbps = 0;
    int flow = 0;
    int afterring = 0;
    int afterdial = 0;
    int interval = 0;
    int ringcnt = 0;
    int atretry = 0;
    std::string atinit, atinit2, atoh, ata, result, ring, atoff, atno, atbusy, atflow, atnflow;
    int cmdwait = 0;
    int beforecmd = 0;
    int ringwait = 0;
    int erwait = 0;
    int cwait = 0;
    int cmnpwait = 0;
    int endwait = 0;
    int flushbreak = 0;
};

} // namespace kavo
