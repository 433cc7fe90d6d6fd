// A working directory with one pool ("files", pool 0, files in pool/files),
// a caller of level 2 on a scripted line, and message texts that show their
// number and arguments. The hooks the pool kind fills in the core are put
// back.
#pragma once

#include "core/base/config.h"
#include "core/files/index_file.h"
#include "messages/pool/pool_area.h"
#include "messages/pool/pool_files.h"
#include "tests/messages/board/board_fixture.h"

#include <fstream>
#include <string>

namespace kavo::test {

class PoolTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        saved_poolregist_ = sys_def.poolregist;
        sys_def.poolregist = 1;
        fs::create_directories("pool/files");
        pools_install();
        for (int i = 0; i < pool_count; ++i) {
            BDATA& p = pools[static_cast<std::size_t>(i)];
            area_clear(p);
            p.index = static_cast<int16_t>(i);
            p.serial = static_cast<int16_t>(i + 1);
            p.kind = AREA_POOL;
            p.node = static_cast<uint8_t>(node_first_pool + i);
            pl_set_methods(&p);
        }
        BDATA& p = pool();
        p.empty = 0;
        field_set(p.name, "files");
        field_set(p.title, "Files");
        field_set(p.directory, "pool/files");
        p.flag.fill(FLAG_WRITE);
        const std::pair<int, const char*> tags[] = {
            {12, "[notyours]\n"}, {28, "[plinfo %s|%s|%d|%d]\n"}, {29, "[plinfono]\n"}, {33, "[plnew %d]\n"},
            {38, "[writing]\n"},  {170, "[plheader %s|%s|%d|%d|%s|%s|%k|%s|%d|%s|%s|%d|%s|%s]\n"},
        };
        for (const auto& [n, text] : tags)
            messages[static_cast<std::size_t>(n)] = text;
    }
    void TearDown() override
    {
        sys_def.poolregist = saved_poolregist_;
        BoardTest::TearDown();
    }

    BDATA& pool() { return pools[0]; }

    // Uploads a file with this body as the caller; its number.
    int32_t upload(std::string_view name, std::string_view body, std::string_view comment = "c")
    {
        const std::string tmp = pl_tmp_path(&pool());
        {
            std::ofstream f(tmp, std::ios::binary);
            f << body;
        }
        INDEX rec;
        pl_set_title(rec, name, comment);
        rec.file_size() = static_cast<int32_t>(body.size());
        const int rc = pl_store_upload(&pool(), rec, tmp, "about it\n");
        EXPECT_EQ(rc, 0);
        return rc == 0 ? rec.number : 0;
    }
    INDEX file(int32_t n)
    {
        INDEX r;
        EXPECT_EQ(idx_read(&pool(), n, r), 0);
        return r;
    }

    int saved_poolregist_ = 0;
};

} // namespace kavo::test
