// Numbers of the network area's message texts in message.def.
#pragma once

namespace kavo::netmsg {

// Gives names to the numbers that select the network area's texts. The values are explicit and
// have gaps, so a new entry shifts no other, but each number must stay equal to that of its text
// in message.def.
enum : int {
    typewrite = 41,
    denied = 44,
    velk_help = 89,
    notchange = 113,
    quitsure = 150,
    endisw = 151,
    incorrect = 152,
    user_typeold = 153,
    user_typenew = 154,
    user_typenew2 = 156,
    user_pwend = 157,
    name_illegal = 188,
    velk_info = 214,
    velk_cantadd = 215,
    velk_datahelp = 216,
    velk_trnshelp = 217,
    velk_nosuch = 218,
    velk_illegalid = 219,
    velk_notdirect = 293,
    velk_list = 294,
    velk_list_ = 295,
    forcecall = 296,
    setvelkid = 298,
    velk_xhelp = 299,
    askdelete = 303,
    velk_sendexist = 312,
    velk_disconnect = 313,
    velk_forcedisc = 314,
};

} // namespace kavo::netmsg
