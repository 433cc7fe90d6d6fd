// A small area tree for the interpreter and login tests: the root with the
// four category directories, three boards (plain, mnotes, empty plain) and
// a pool, every slot recording its calls, a caller of level 2, and command
// words and aliases of the test's own (put back afterwards).
#pragma once

#include "areas/tree/access.h"
#include "areas/session/command_interpreter.h"
#include "tests/areas/area_fixture.h"

#include <string>
#include <vector>

namespace kavo::test {

// The slot calls of a test, as "slot:area[:arg]".
inline std::vector<std::string>& slot_calls()
{
    // A function-local static gives the whole program one list, which the static slot functions
    // can reach without a fixture object. It outlives each test, so SetUp clears it.
    static std::vector<std::string> calls;
    return calls;
}

// A null arg leaves the last part out, while an empty one still adds its colon: "read:general"
// against "read:general:".
inline std::string call_text(const char* slot, const BDATA* a, const char* arg)
{
    std::string s = std::string(slot) + ":" + std::string(field_view(a->name));
    if (arg)
        s += std::string(":") + arg;
    return s;
}

class InterpreterTest : public AreaTest {
protected:
    void SetUp() override
    {
        // Has to come first: it creates the line that task() needs and blanks the area tables that
        // build_tree fills.
        AreaTest::SetUp();
        saved_commands_ = commands;
        saved_aliases_ = aliases;
        slot_calls().clear();
        build_tree();
        // Starts from a fresh table, so a test that needs a further command, such as CC_ADD or
        // CC_SU, sets its word itself.
        commands = CommandTable{};
        commands[CC_NONE] = {"nop"};
        commands[CC_EXIT] = {"exit", "bye"};
        commands[CC_READIT] = {"readit"};
        commands[CC_LISTIT] = {"list"};
        commands[CC_CHANGE] = {"cd"};
        commands[CC_QUIT] = {"quit"};
        commands[CC_PUSHD] = {"pushd"};
        commands[CC_POPD] = {"popd"};
        commands[CC_ECHO] = {"echo"};
        commands[CC_BATCH] = {"batch"};
        commands[CC_WHO] = {"who"};
        aliases.clear();
        messages[249] = "[249]";
        // The prompt template: path and state mark, which gives "/> " at the root. Tests count
        // that text to count prompts.
        messages[421] = "%p%c ";
        TASK& t = task();
        t.kind = LINE_NET;
        // Equal serials mean the caller is still the user who logged in, and %z in a prompt then
        // stays empty.
        t.user.serial = 3;
        t.login_serial = 3;
        t.user.level = 2;
        t.login_level = 2;
        field_set(t.user.id, "taro");
        field_set(t.user.handle, "Taro");
        t.user.width = 80;
        t.user.lines = 24;
        field_set(t.tmpfile, (dir_ / "k_tmp01.tmp").string());
    }
    void TearDown() override
    {
        commands = saved_commands_;
        aliases = saved_aliases_;
        AreaTest::TearDown();
    }

    static int rec_welcome(BDATA* a)
    {
        slot_calls().push_back(call_text("welcome", a, nullptr));
        return 0;
    }
    static void rec_policy(BDATA* a) { slot_calls().push_back(call_text("policy", a, nullptr)); }
    static int rec_read(BDATA* a, const char* arg)
    {
        slot_calls().push_back(call_text("read", a, arg));
        return 0;
    }
    static void rec_list(BDATA* a, const char* arg) { slot_calls().push_back(call_text("list", a, arg)); }
    static int rec_add(BDATA* a, const char* arg)
    {
        slot_calls().push_back(call_text("add", a, arg));
        // The loop answers this result with message 43, as for a refused command.
        return 1;
    }

    static void use(BDATA& a, const char* name, int kind, int index, int node)
    {
        // Has to precede the assignments, because it clears the entry. For the same reason
        // build_tree sets end, next and mnotes only after use().
        area_clear(a);
        a.empty = 0;
        field_set(a.name, name);
        field_set(a.title, std::string("title of ") + name);
        a.kind = static_cast<int16_t>(kind);
        a.index = static_cast<int16_t>(index);
        a.serial = static_cast<int16_t>(index + 1);
        a.node = static_cast<uint8_t>(node);
        // Gives every level the write flag; tests replace it with FLAG_LIST to have reading
        // denied.
        a.flag.fill(FLAG_WRITE);
        a.welcome = rec_welcome;
        a.policy = rec_policy;
        a.read = rec_read;
        a.list = rec_list;
        a.add = rec_add;
    }

    void build_tree()
    {
        // Slots that stay unused still get their kind, index and node number; the node is the
        // first one of the table plus the index.
        auto blank = [](BDATA& a, int kind, int index, int node) {
            area_clear(a);
            a.kind = static_cast<int16_t>(kind);
            a.index = static_cast<int16_t>(index);
            a.node = static_cast<uint8_t>(node);
        };
        for (int i = 0; i < dir_count; ++i)
            blank(dirs[static_cast<std::size_t>(i)], AREA_DIR, i, i);
        for (int i = 0; i < board_count; ++i)
            blank(boards[static_cast<std::size_t>(i)], AREA_BOARD, i, node_first_board + i);
        for (int i = 0; i < pool_count; ++i)
            blank(pools[static_cast<std::size_t>(i)], AREA_POOL, i, node_first_pool + i);
        for (int i = 0; i < sysarea_count; ++i)
            blank(sysareas[static_cast<std::size_t>(i)], AREA_SYSTEM, i, node_first_sysarea + i);
        for (int i = 0; i < game_count; ++i)
            blank(games[static_cast<std::size_t>(i)], AREA_GAME, i, node_first_game + i);
        // The order fixes the indices and with them the ordinals typed at the root: 2 finds pool
        // and 3 finds system.
        const char* names[] = {"root", "board", "pool", "system", "game"};
        for (int i = 0; i < 5; ++i)
            use(dirs[static_cast<std::size_t>(i)], names[i], AREA_DIR, i, i);
        use(boards[0], "general", AREA_BOARD, 0, node_first_board);
        boards[0].end = 5;
        boards[0].next = 6;
        use(boards[1], "notes", AREA_BOARD, 1, node_first_board + 1);
        boards[1].mnotes = 1;
        boards[1].end = 3;
        boards[1].next = 4;
        use(boards[2], "quiet", AREA_BOARD, 2, node_first_board + 2);
        // With end at 0 the board counts as empty: typing its name makes it current, where general
        // and notes are read instead.
        boards[2].end = 0;
        boards[2].next = 1;
        use(pools[0], "files", AREA_POOL, 0, node_first_pool);
        link_default(links);
    }

    CommandTable saved_commands_;
    std::vector<Alias> saved_aliases_;
};

} // namespace kavo::test
