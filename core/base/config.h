// The host's settings from its keyword files: system.def, velk.def, uucp.def,
// pop.def, net.def and the per-line modem.def. Each setting is named as its
// keyword; core/defs/config_reader.h reads the files into them.
#pragma once

#include "core/base/modem_def.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavo {

// system.def (63 keywords). Times are kept in the unit the host uses.
struct SystemDef {
    int boardlimit = 0;      // seconds (days x 86,400)
    int guestlimit = 0;      // seconds
    int firstlimit = 0;      // seconds
    int topiclimit = 0;      // count
    int afteralert = 0;      // seconds (minutes x 60)
    int alert1 = 0;          // seconds
    std::array<int, 10> alert{}; // seconds, by user level 0-9
    int cutoff0 = 0;         // seconds
    int cutoff1 = 0;         // seconds
    int login_cutoff = 0;    // seconds: cutoff0 for a line nobody has logged in on yet (0: cutoff0)
    int xmtimeout = 0;       // seconds
    int xmwait = 10;         // seconds a receiving line waits before its first request (optional keyword)
    int skipc = 0;
    int conecho = 0;
    std::string conid;
    std::string conname;
    int mailmode = 0;
    std::string tempdir;
    std::string helpdir;
    std::string msgdir;
    std::string cmdlogdir;
    int voicecall = 0;
    int voicelevel = 0;
    std::string voicedir;
    int filelevel = 0;
    int mailjunk = 0;
    int gramuse = 0;
    int askname = 0;
    int askguest = 0;
    int screensave = 0;
    int poolregist = 0;
    int signupreg = 0;
    std::string mail_only;
    std::string info_id;
    std::string def_signup;
    std::string def_group;
    int def_ishmode = 0;
    int def_clear = 0;
    int def_help = 0;
    int login_retry = 0;
    int pw_x = 0;
    int bd_titlefirst = 0;
    int mail_titlefirst = 0;
    int edit_lines = 0;
    int edit_size = 0;
    int edit_width = 0;
    int edit_autospace = 0;
    int timeformat = 0;      // 0 y/m/d, 1 m/d/y, 2 d/m/y
    int directedit = 0;
    int moveafterwrite = 0;  // C 2, N 0, Y 1
    int printafterwrite = 0;
    int checkcode = 0;
    int forcetitle = 0;
    std::string poolpath;
    std::string resetcmd;
    int maxsignature = 0;    // bytes
    int profileformat = 0;   // 'c', 'f' or 's'
    int userforward = 0;
    int callwait = 0;        // seconds
    int userhide = 0;
    int getstate = 0;
    std::string getcountry;
    int autoreboot = 0;      // hours, 0 off
    int warndisk = 0;        // megabytes, 0 off
    int loglevel = 0;        // command-log event bits
};

// velk.def (9 keywords, and velk_holddays): the inter-host network.
struct VelkDef {
    int velk_id = 0;
    std::string velk_name;
    std::string velk_comment;
    std::string velk_master;
    std::array<int, 10> velk_limit{}; // KB per week, by user level 0-9
    std::string velk_logdir;
    int velk_interval = 0;   // minutes, 0 none
    int velk_boardlimit = 0; // days
    int velk_separate = 0;
    int velk_holddays = 7;   // days a mail that cannot be relayed waits
};

// uucp.def (11 keywords).
struct UucpDef {
    int uucp_mail = 0;
    std::string uucp_domain;
    std::string uucp_node;   // the part of uucp_domain before its first "."
    std::string uucp_site;
    std::string uucp_cmd;
    std::string uucp_mserv;
    std::string uucp_spool;
    int uucp_subdomain = 0;
    int uucp_intvf = 0;      // minutes
    int uucp_intvn = 0;      // minutes
    std::array<int, 24> uucp_hour{};
    int uucp_mime = 0;
};

// pop.def (6 keywords).
struct PopDef {
    int pop_mail = 0;
    std::string pop_domain;
    std::string pop_popserver;
    int pop_popport = 0;
    std::string pop_smtpserver;
    int pop_smtpport = 0;
    int pop_wait = 30;        // seconds a server may stay silent
};

// net.def (16 keywords, net_wwwidle optional): telnet and web server.
struct NetDef {
    int net_use = 0;
    int net_tasks = 0;
    std::string net_address;     // "-" any address
    int net_port = 0;
    int net_www = 0;
    std::string net_wwwname;
    std::string net_wwwbin;
    int net_wwwtasks = 0;
    int net_wwwidle = 0;         // seconds an idle web session keeps its line (below the idle cut-off); 0 off
    int net_wwwthreads = 0;
    std::string net_wwwaddress;  // "-" any address
    std::string net_wwwdomain;
    int net_wwwport = 0;
    std::string net_wwwroot;     // always ends with a separator
    std::vector<std::string> net_wwwdefault;                        // at most 10
    std::vector<std::pair<std::string, std::string>> net_wwwtype;   // extension, MIME type; at most 50
};

extern SystemDef sys_def;
extern NetDef net_def;
extern VelkDef velk_def;
extern UucpDef uucp_def;
extern PopDef pop_def;

} // namespace kavo
