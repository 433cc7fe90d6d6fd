// Form fields of web posts: urlencoded decoding, field lookup, the value
// rules, and the body-file reader in buffer and line mode.
#include "core/web/form_fields.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kavo;

namespace {

std::vector<int> decode_all(std::string_view data)
{
    UrlDecoder d(data);
    std::vector<int> out;
    for (int i = 0; i < 64; ++i) {
        int c = d.next();
        out.push_back(c);
        if (c < 0)
            break;
    }
    return out;
}

std::string value_of(std::string_view data, std::string_view name, std::size_t size = 512, bool checkcode = false)
{
    std::string v;
    return form_field(data, name, size, checkcode, v) ? v : std::string("<none>");
}

} // namespace

TEST(FormFields, Decoding)
{
    EXPECT_EQ(decode_all("a+%2B%41%6a&%%b%"), (std::vector<int>{'a', ' ', '+', 'A', 'j', 0, '%', 'b', '%', -1}));
    EXPECT_EQ(decode_all("x%G1y"), (std::vector<int>{'x', -1}));
    EXPECT_EQ(decode_all("x%4"), (std::vector<int>{'x', -1}));
    EXPECT_EQ(decode_all("%FF%81"), (std::vector<int>{0xFF, 0x81, -1}));

    std::FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::fputs("a+%41&", fp);
    std::rewind(fp);
    EXPECT_EQ(www_urlgetc(fp), 'a');
    EXPECT_EQ(www_urlgetc(fp), ' ');
    EXPECT_EQ(www_urlgetc(fp), 'A');
    EXPECT_EQ(www_urlgetc(fp), 0);
    EXPECT_EQ(www_urlgetc(fp), -1);
    std::fclose(fp);
}

TEST(FormFields, FieldLookup)
{
    std::string body = "MEMO2=no&mem=no&MeMo=a%2Bb+c&memo=second";
    EXPECT_EQ(value_of(body, "memo"), "a+b c"); // first match, any case
    EXPECT_EQ(value_of(body, "MEMO2"), "no");
    EXPECT_EQ(value_of(body, "me"), "<none>");  // only a prefix of names
    EXPECT_EQ(value_of("id=", "ID"), "");
    EXPECT_EQ(value_of("a=%zz&id=1", "id"), "<none>"); // a bad escape ends the data
    EXPECT_EQ(value_of("", "id"), "<none>");
}

TEST(FormFields, ValueRules)
{
    // Control bytes and DEL dropped, TAB kept, single-byte kana kept.
    EXPECT_EQ(value_of("v=a%01%09b%7Fc%0D%0Ad%B1", "v"), "a\tbcd\xB1");
    // A double-byte pair is kept whole; a bad trail drops both bytes; a lead
    // byte at the end of the value ends it.
    EXPECT_EQ(value_of("v=%82%A0x%82%0Ay%82", "v"), "\x82\xA0xy");
    EXPECT_EQ(value_of("v=%82%A0&w=1", "v"), "\x82\xA0");
    // A pair that no character set defines becomes the mark either way;
    // code page 932's own characters (1, the circled digit) stay unless
    // checkcode asks for JIS X 0208 alone.
    EXPECT_EQ(value_of("v=%85%40", "v", 512, false), "\x81\xAC");
    EXPECT_EQ(value_of("v=%85%40", "v", 512, true), "\x81\xAC");
    EXPECT_EQ(value_of("v=%87%40", "v", 512, false), "\x87\x40");
    EXPECT_EQ(value_of("v=%87%40", "v", 512, true), "\x81\xAC");
    // size - 1 bytes at most, never half a pair, and nothing after what did
    // not fit; never above 510.
    EXPECT_EQ(value_of("v=abcdef", "v", 4), "abc");
    EXPECT_EQ(value_of("v=ab%82%A0", "v", 4), "ab");
    EXPECT_EQ(value_of("v=ab%82%A0c", "v", 4), "ab");
    EXPECT_EQ(value_of("v=" + std::string(600, 'x'), "v", 2000).size(), form_value_max);
}

TEST(FormFields, LineMode)
{
    std::vector<std::string> lines;
    ASSERT_TRUE(form_field_lines("text=one%0D%0Atwo%0A%0Athree&x=1", "text", 512, 10, false, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "\n", "three\n"}));

    ASSERT_TRUE(form_field_lines("text=a%0Ab%0A", "text", 512, 10, false, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n"})); // empty last line not counted

    ASSERT_TRUE(form_field_lines("text=1%0A2%0A3%0A4%0A5", "text", 512, 4, false, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"1\n", "2\n", "3\n"})); // at most edit_lines - 1

    ASSERT_TRUE(form_field_lines("text=ab%82%A0c%0Ad", "text", 4, 10, false, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"ab\n", "d\n"})); // a line ends where it no longer fits

    ASSERT_TRUE(form_field_lines("text=" + std::string(600, 'y') + "%0Az", "text", 2000, 10, false, lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(form_value_max, 'y') + "\n");
    EXPECT_FALSE(form_field_lines("other=1", "text", 512, 10, false, lines));
}

class FormFieldsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "kavo_form_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        saved_sys_ = sys_def;
        saved_task_ = cur_task;
        cur_task = &task_;
        field_set(task_.edtfile, dir_ + "/k_edt01.tmp");
        task_.edit_offsets = offsets_.data();
        sys_def.edit_lines = 5;
        body_ = dir_ + "/k_www1.tmp";
    }
    void TearDown() override
    {
        cur_task = saved_task_;
        sys_def = saved_sys_;
        std::filesystem::remove_all(dir_);
    }
    void write_body(std::string_view text)
    {
        std::ofstream(body_, std::ios::binary) << text;
    }
    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_, body_;
    TASK task_;
    std::array<int32_t, 6> offsets_{};
    SystemDef saved_sys_;
    TASK* saved_task_ = nullptr;
};

TEST_F(FormFieldsFile, BufferAndLineMode)
{
    write_body("ID=sysop&PASSWORD=p%40ss&text=first%0D%0Asecond%0Athird");
    std::array<char, 10> buf{};
    EXPECT_EQ(www_getparam(body_, "id", buf.data(), static_cast<int>(buf.size())), 0);
    EXPECT_STREQ(buf.data(), "sysop");
    EXPECT_EQ(www_getparam(body_, "password", buf.data(), static_cast<int>(buf.size())), 0);
    EXPECT_STREQ(buf.data(), "p@ss");
    EXPECT_EQ(www_getparam(body_, "nothere", buf.data(), static_cast<int>(buf.size())), 1);
    EXPECT_EQ(www_getparam(dir_ + "/missing", "id", buf.data(), static_cast<int>(buf.size())), 1);

    EXPECT_EQ(www_getparam(body_, "text", nullptr, 512), 0);
    EXPECT_EQ(read(std::string(field_view(task_.edtfile))), "first\nsecond\nthird\n");
    EXPECT_EQ(task_.edit_count, 3);
    EXPECT_EQ(offsets_[0], 0);
    EXPECT_EQ(offsets_[1], 6);
    EXPECT_EQ(offsets_[2], 13);
    EXPECT_EQ(offsets_[3], 19);
}
