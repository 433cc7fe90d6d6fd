"""The 449 message keys of message.def, in number order, with the arguments
their callers pass and the shape of each text.

SIGS maps a message number to the conversions its callers pass, in order:
  s  a text          d  a number        u  an unsigned number
  c  a character     *s a width number followed by a text (the "%*s" pair)
A number that is not in SIGS takes no argument: its text holds no '%' at all.

SHAPE tells how a text ends, which the test texts copy:
  nl        a notice that ends with a line end (the default)
  prompt    a line-input or one-key prompt, no line end
  question  a yes/no question (the answer prompt follows), no line end; its
            default is the text inside its last "(...)"
  default   a line-input prompt whose default answer is inside its last "(...)"
  part      a piece inserted into another text (sysop part of a help text,
            a label), no line end
  crlf      sent straight to a socket: ends with CR LF
  template  the prompt template of the command interpreter (its own % codes)
  lines     one questionnaire question per line
"""

KEYS = (
    "stlast sttotal stmember stnext stmem stdisk delete notdeleted deleted cantdel "
    "mn_notyours bd_notyours pl_notyours topic_notyours repair exists bd_comhelp "
    "bd_comhelp_ mn_comhelp mn_comhelp_ mail_comhelp mail_comhelp_ pl_comhelp "
    "pl_comhelp_ bd_info bd_infono mn_info mn_infono pl_info pl_infono topic_info "
    "topic_infono bd_new pl_new topic_new bd_write bd_writing pl_write pl_writing "
    "topic_write bd_edit typewrite typequit typeoff denied mail_kill mail_tosysop "
    "mail_toguest mail_full mail_manygateway mailing mail_infono user_nosuch "
    "user_request user_nounique cd_nosuch pl_longcomment main_help main_help_ "
    "bd_help bd_help_ bdmain_help bdmain_help_ mn_help mn_help_ mn_indexhelp "
    "mn_indexhelp_ pl_help pl_help_ plmain_help plmain_help_ mail_help mail_help_ "
    "system_help system_help_ user_help user_help_ prof_help prof_help_ info_help "
    "info_help_ log_help log_help_ group_help group_help_ signup_help signup_help_ "
    "errors_help errors_help_ velk_help velk_help_ group_datahelp gamemain_help "
    "gamemain_help_ topic_help topic_help_ cmdtopic_help cmdtopic_help_ editor_help "
    "editor_help_ editor_add editor_nospace editor_toolong editor_search "
    "editor_change editor_ask editor_changed editor_nomsg editor_toomany "
    "editor_delall editor_autosignature illegal execute notchange fullmail havemail "
    "havetopic check xdown ydown ydownb xup yup yupg xinfo ishup counttime binary "
    "upsuccess upfail upretry downsuccess downfail downselect downselect_ upselect "
    "upselect_ mail_info user_info user_infono log_info log_infono info_infono "
    "info_nosuch topic_nosuch group_info group_infono group_nosuch user_total "
    "user_nottotal quitsure endisw incorrect user_typeold user_typenew "
    "signup_typenew user_typenew2 user_pwend user_clearpw user_makepw "
    "user_birthyear user_birthmonth user_birthday user_helpmode user_prompt "
    "user_list user_list_ user_datahelp user_datahelp_ bd_header pl_header "
    "mail_header ref_header ref_footer mn_header topic_header alert cutoff "
    "lastlogin logintotal logincount loginfail pwfail pwlong happybirthday "
    "mail_refno user_cantadd name_exist name_illegal group_cantadd cantopen memfree "
    "abort more_help regprof prof_tag noprofile contime endtime time 1stpage susure "
    "signup_notregist signup_registed su_header su_comhelp su_comhelp_ su_info "
    "su_infono su_new su_tellid su_cant su_no future velk_info velk_cantadd "
    "velk_datahelp velk_trnshelp velk_nosuch velk_illegalid velk_cantsend idchange "
    "askannounce askmakenote askonly askupsuccess page_deleted page_ignored addlist "
    "dellist unreadnote readnote saved read listtag listquit listoff listro listrw "
    "listdo listnot sure infoselect cantlogin typekey diskfull who wholist "
    "alreadylogin newmail mailexpire mn_closed mn_only velkover width lines tab "
    "more lastlf lastkanji kanjibs unerasemore nohelp getname getzip getaddress1 "
    "getaddress2 getstate getcountry gettel getsex getemail getdata gethandle "
    "plprompt plpromptend plpromptf plpromptfend bdprompt bdpromptend bdpromptf "
    "bdpromptfend suprompt supromptend idxprompt pgprompt pgpromptmore mailprompt "
    "mailpromptend mailto filename sending receiving velk_notdirect velk_list "
    "velk_list_ forcecall loadingmodule setvelkid velk_xhelp seq_set title subject "
    "askdelete linedelete Y/N uucp_info uucp_infono uucp_help uucp_help_ uucp_badid "
    "uucp_list velk_sendexist velk_disconnect velk_forcedisc longsignature "
    "askprofnew longprofile forwarded editquit autosignature askshutdown singleuser "
    "warnshutdown forceshutdown toomanyconnections indexheader writebasenote "
    "notenum pagenum nonew bn_header voiceroom_welcome voiceroom_help "
    "voiceroom_help_ voice_help voice_help_ voice_info voice_infono voice_full "
    "cmdvoice_welcome cmdvoice_help cmdvoice_help_ cmdvoice_prompt voice_comesin "
    "voice_echoon voice_echooff voice_echohelp voice_quit voice_leave "
    "voice_handlechange voice_handlehelp voice_memo voice_profile voice_title "
    "voice_online voice_date voice_alreadyrefused voice_locked voice_knock "
    "voice_stopknocking voice_alreadyopen voice_alreadyclose voice_alreadylocked "
    "voice_opendoor voice_closedoor voice_lockdoor voice_accept voice_accepted "
    "voice_acceptenter voice_notknocking voice_refuse voice_refused "
    "voice_refusedenter voice_doorhelp voice_reservehelp voice_alreadyreserved "
    "voice_reserved voice_cancelhelp voice_canceled voice_notreserved voice_dropped "
    "voice_left voice_goout voice_illegalcommand voice_look voice_lookroom "
    "voice_lookwho voice_lookreserved voice_answerhelp voice_enter "
    "voiceroom_welcomeweb asklistmnotes listmnotes call call_voice call_edit "
    "callmsg calling call_already called_already noanswer callrefused notcalled "
    "callnotlogin answer askfinddirection noauthormessagefound authorsearching "
    "nostringmessagefound stringsearching otherboard popget popgetlist popbadconfig "
    "pop_info pop_infono pop_help pop_help_ follow_header morechanged defaultprompt "
    "writesuccess updatesuccess urlredirectcancel askoverwrite shuttingdown "
    "nosignupdata nocountry nohandle nogender illegalwidth illegallines "
    "illegalbirthyear illegalbirthmonth illegalbirthday hidecantcall cantcallwww "
    "male female beginignore endignore cantignore failed notimplemented loginagain pl_waitcheck changedmeanwhile handlecut"
).split()

assert len(KEYS) == 449

# Help texts: message n is printed with message n + 1 (or "") as its one %s.
HELP_PAIRS = (16, 18, 20, 22, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75, 77, 79,
              81, 83, 85, 87, 89, 92, 94, 96, 98, 133, 135, 167, 205, 294, 308,
              333, 335, 341, 417)

_MN_HEADER = "d s s d d s s d s s s"

SIGS = {n: "s" for n in HELP_PAIRS}
SIGS.update({
    24: "s s d d", 26: "s s d d", 28: "s s d d",
    30: "d d", 32: "d", 33: "d", 34: "d",
    45: "s", 46: "s", 47: "s", 48: "s", 50: "s",
    102: "d", 106: "d", 110: "s", 112: "s", 115: "d", 116: "d", 117: "s",
    # X-modem passes name and size; the Y-modem header adds a block count.
    124: "s d",
    126: "s", 137: "d d", 138: "d", 140: "d d", 145: "d",
    165: "s s d d s s s s s s s s s d d d s s d d d d d d d d s s s s",
    166: "d s d d s s",
    169: "s s d d s d s s s",
    170: "s s d d s s s s d s s d s s",
    171: "d d s s s s s d",
    174: _MN_HEADER,
    175: "d s s s s",
    178: "s", 179: "d", 180: "d", 182: "d", 184: "d", 191: "u",
    196: "s s", 197: "s s", 198: "s s", 199: "s",
    204: "s d d s s s s",
    207: "d d", 209: "d", 210: "s", 214: "d", 220: "s", 221: "s",
    226: _MN_HEADER, 227: _MN_HEADER,
    232: "d", 233: "d d", 234: "c d s s s", 243: "s", 246: "d",
    247: "s c s s *s s", 248: "s", 250: "d", 253: "s", 286: "d",
    291: "s", 292: "s", 300: "s", 304: "d", 306: "d",
    315: "d d d", 317: "d d d", 318: "s", 321: "d", 323: "d",
    326: "s s", 330: "s",
    331: "d s s s s s d s s s",
    332: "d", 337: "d", 344: "s s", 350: "s s s", 352: "s s *s s",
    354: "s s s", 356: "s", 359: "s s", 360: "s s",
    364: "s s", 365: "s s", 366: "s s", 368: "s s", 369: "s s s s",
    370: "s s", 372: "s s", 373: "s s s s", 376: "s", 377: "s s s",
    379: "s s s", 380: "s", 381: "s s", 382: "s s", 383: "s s",
    386: "d s s s", 387: "s s *s s", 388: "s", 391: "d",
    394: "s s", 395: "s s", 396: "s s", 397: "s", 398: "s s d",
    399: "s s", 401: "s s", 405: "s s s",
    407: "s", 408: "s", 409: "s", 410: "s", 415: "d",
    # A response on the web passes only time, address and handle.
    419: "s s s",
    420: "s", 425: "s", 440: "s s", 441: "s s", 445: "s", 448: "s",
})
SIGS = {n: tuple(v.split()) for n, v in SIGS.items()}

_PROMPTS = (53, 103, 104, 105, 153, 154, 155, 156, 160, 161, 162, 177, 242,
            244, 263, 264, 265, 266, 267, 268, 269, 270, 271, 273, 274, 275,
            276, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 288,
            289, 290, 301, 302, 305, 328, 329, 343, 406, 411)
_QUESTIONS = (45, 46, 109, 130, 148, 150, 158, 159, 163, 201, 222, 223, 224,
              225, 241, 256, 257, 258, 259, 260, 261, 303, 313, 314, 316, 319,
              320, 321, 392, 425)
_PARTS = tuple(n + 1 for n in HELP_PAIRS) + (237, 238, 239, 240, 390, 438, 439)

SHAPE = {}
SHAPE.update({n: "prompt" for n in _PROMPTS})
SHAPE.update({n: "question" for n in _QUESTIONS})
SHAPE.update({n: "part" for n in _PARTS})
SHAPE.update({254: "default", 255: "default", 426: "crlf", 421: "template",
              195: "lines"})


def shape(n):
    return SHAPE.get(n, "nl")
