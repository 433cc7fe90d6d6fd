// The set-up shared by the Internet mail tests: a site directory with the
// users' file, the mailbox and POP and UUCP area directories, this host's
// network name, line 0 logged in as alice (serial 2), and everything put
// back afterwards.
#pragma once

#include "tests/areas/user_test_support.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/text/fixed_str.h"
#include "network/mail/mail_journal.h"

#include <gtest/gtest.h>

namespace kavo::test {

class InetFixture : public ::testing::Test {
protected:
    // users: the file's records (velk, the network master, first).
    void set_up(const std::vector<USER>& users)
    {
        for (const char* d : {"mbox", "pop", "uucp"})
            fs::create_directory(d);
        write_users("user/user.dat", users);
        ASSERT_EQ(user_load("user"), 0);
        field_set(sysareas[SYS_MBOX].directory, "mbox");
        sysareas[SYS_MBOX].flag.fill(FLAG_WRITE);
        field_set(sysareas[SYS_POP].directory, "pop");
        field_set(sysareas[SYS_UUCP].directory, "uucp");
        velk_def.velk_name = "kavo";
        velk_def.velk_master = "velk";
        velk_def.velk_id = 7;
        uucp_def = UucpDef{};
        pop_def = PopDef{};
        mail_journal_start();
        TASK& t = *cur_task;
        ASSERT_EQ(user_get(2, &t.user), 0);
        t.login_serial = 2;
        t.login_level = t.user.level;
    }
    void TearDown() override
    {
        sysareas[SYS_MBOX] = saved_mbox_;
        sysareas[SYS_POP] = saved_pop_area_;
        sysareas[SYS_UUCP] = saved_uucp_area_;
        velk_def = saved_velk_;
        uucp_def = saved_uucp_;
        pop_def = saved_pop_;
    }

    UserDir dir;
    TestLines lines{2};

private:
    BDATA saved_mbox_ = sysareas[SYS_MBOX], saved_pop_area_ = sysareas[SYS_POP], saved_uucp_area_ = sysareas[SYS_UUCP];
    VelkDef saved_velk_ = velk_def;
    UucpDef saved_uucp_ = uucp_def;
    PopDef saved_pop_ = pop_def;
};

} // namespace kavo::test
