// Numbers of the chat's message texts in message.def.
#pragma once

namespace kavo::chat_msg {

// Gives names to the integers that select message texts, as compile-time constants with no logic
// behind them. The number is the whole link to a text, so a value changed here without its text
// would still compile and bring up a different message.
constexpr int typequit = 42;
constexpr int denied = 44;
constexpr int user_nosuch = 52;
constexpr int user_nounique = 54;
constexpr int illegal = 111;
constexpr int who = 246;
constexpr int wholist = 247;
// From here to voiceroom_welcomeweb the values run without a gap from 332 to 391, so nothing can
// be inserted between two of them without renumbering.
constexpr int voiceroom_welcome = 332;
constexpr int voiceroom_help = 333;
// The trailing underscore makes this a constant of its own, 334 against 333 for voiceroom_help.
// Leaving it out still compiles and selects the neighbouring text.
constexpr int voiceroom_help_ = 334;
constexpr int voice_help = 335;
constexpr int voice_help_ = 336;
constexpr int voice_info = 337;
constexpr int voice_infono = 338;
constexpr int voice_full = 339;
constexpr int cmdvoice_welcome = 340;
constexpr int cmdvoice_help = 341;
constexpr int cmdvoice_help_ = 342;
constexpr int cmdvoice_prompt = 343;
constexpr int voice_comesin = 344;
constexpr int voice_echoon = 345;
constexpr int voice_echooff = 346;
constexpr int voice_echohelp = 347;
constexpr int voice_quit = 348;
constexpr int voice_leave = 349;
constexpr int voice_handlechange = 350;
constexpr int voice_handlehelp = 351;
constexpr int voice_memo = 352;
constexpr int voice_profile = 353;
constexpr int voice_title = 354;
constexpr int voice_online = 355;
constexpr int voice_date = 356;
constexpr int voice_alreadyrefused = 357;
constexpr int voice_locked = 358;
constexpr int voice_knock = 359;
constexpr int voice_stopknocking = 360;
// The three values 361 to 363 follow the order of DoorState 0, 1, 2, as do 364 to 366; voice_door
// nevertheless picks its texts through tables, not by adding to a base.
constexpr int voice_alreadyopen = 361;
constexpr int voice_alreadyclose = 362;
constexpr int voice_alreadylocked = 363;
constexpr int voice_opendoor = 364;
constexpr int voice_closedoor = 365;
constexpr int voice_lockdoor = 366;
constexpr int voice_accept = 367;
constexpr int voice_accepted = 368;
constexpr int voice_acceptenter = 369;
constexpr int voice_notknocking = 370;
constexpr int voice_refuse = 371;
constexpr int voice_refused = 372;
constexpr int voice_refusedenter = 373;
constexpr int voice_doorhelp = 374;
constexpr int voice_reservehelp = 375;
constexpr int voice_alreadyreserved = 376;
constexpr int voice_reserved = 377;
constexpr int voice_cancelhelp = 378;
constexpr int voice_canceled = 379;
constexpr int voice_notreserved = 380;
constexpr int voice_dropped = 381;
constexpr int voice_left = 382;
constexpr int voice_goout = 383;
constexpr int voice_illegalcommand = 384;
constexpr int voice_look = 385;
constexpr int voice_lookroom = 386;
constexpr int voice_lookwho = 387;
constexpr int voice_lookreserved = 388;
constexpr int voice_answerhelp = 389;
constexpr int voice_enter = 390;
constexpr int voiceroom_welcomeweb = 391;
constexpr int notcalled = 403;
constexpr int answer = 405;
constexpr int notimplemented = 444;

} // namespace kavo::chat_msg
