// The steps of a data conversion (rename aside, open, convert record by
// record with the question for files that look new, put the result in
// place) and the two kinds of converter.
#include "tools/dmig/converter.h"

#include "platform/console.h"
#include "platform/fd_write.h"
#include "platform/file_share.h"
#include "tools/dmig/record_convert.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace kavo {
namespace {

// The end of the usage's last line, after the file name: put the file in
// the current directory and give any parameter to run.
constexpr std::string_view run_hint =
    "\x82\xf0\x83\x4a\x83\x8c\x83\x93\x83\x67\x82\xc9\x92\x75\x82\xa2\x82\xc4\x89\xbd\x82\xa9\x83\x70\x83"
    "\x89\x83\x81\x81\x5b\x83\x5e\x82\xf0\x97\x5e\x82\xa6\x82\xe9\x82\xc6\x8e\xc0\x8d\x73\x82\xb5\x82\xdc"
    "\x82\xb7\n";

// Fits the fixed-size conversion to the function pointer of ConverterKind. first() needs at least
// that many bytes, so the sizes in the kind must match the ones used here.
void host_record(std::span<const uint8_t> old_rec, std::span<uint8_t> new_rec)
{
    host_convert(old_rec.first<oldhost_size>(), new_rec.first<host_size>());
}

void user_record(std::span<const uint8_t> old_rec, std::span<uint8_t> new_rec)
{
    user_convert(old_rec.first<olduser_size>(), new_rec.first<user_size>());
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Owns the temporary file of a run: closed and removed unless it was put
// in place.
class TempFile {
public:
    explicit TempFile(const std::string& dir) : fd_(create_temp_file(dir, ".dmig", path_)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        close();
        // The path is still set unless commit() succeeded, so each early return in Run::go()
        // removes the partial output.
        if (!path_.empty())
            remove_path(path_);
    }
    bool ok() const { return fd_ >= 0; }
    bool write(std::span<const uint8_t> bytes)
    {
        return fd_write_all(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    // Flushes, closes and renames the file to target (never replacing one).
    bool commit(const std::string& target)
    {
        const bool synced = fd_sync(fd_);
        close();
        if (!synced || !rename_noreplace_path(path_, target))
            return false;
        // An empty path tells the destructor that the file now belongs to the data directory.
        path_.clear();
        return true;
    }

private:
    void close()
    {
        if (fd_ >= 0)
            fd_close(fd_);
        // Keeps the destructor from closing the descriptor a second time after commit().
        fd_ = -1;
    }
    // Must stay declared before fd_: members are initialised in this order, and creating the file
    // for fd_ fills in path_.
    std::string path_;
    int fd_;
};

// One conversion in one directory. It holds the kind and the console by reference, so both must
// outlive it. The temporary file is made in that same directory, which keeps the final rename
// within one file system.
class Run {
public:
    Run(const ConverterKind& kind, const std::string& dir, const ConverterConsole& con)
        : kind_(kind), con_(con), dat_(dir + "/" + std::string(kind.dat_name)),
          old_(dir + "/" + std::string(kind.old_name)), dir_(dir)
    {
    }
    int go();

private:
    void line(std::string_view text)
    {
        con_.write(text);
        con_.write("\n");
    }
    // Puts the original file back under its name after a failure.
    int give_up(std::string_view why);
    bool ask_anyway();
    enum class Outcome { done, failed, aborted };
    Outcome convert(std::FILE* in, TempFile& out);

    const ConverterKind& kind_;
    const ConverterConsole& con_;
    std::string dat_;
    std::string old_;
    std::string dir_;
    bool asked_ = false;
};

// The rename does not replace a file, so if the data name has been taken meanwhile, the original
// stays under its old name and the user is told where. The result is the exit code 1, for callers
// to return directly.
int Run::give_up(std::string_view why)
{
    line(why);
    if (rename_noreplace_path(old_, dat_))
        return 1;
    con_.write("the original data is kept in '");
    con_.write(kind_.old_name);
    line("'");
    return 1;
}

// Any other key, and the -1 at the end of the input, counts as no.
bool Run::ask_anyway()
{
    con_.write(kind_.question);
    const int c = con_.read_key();
    return c == 'y' || c == 'Y';
}

// Step 5: every whole old record, converted and written; a failure is
// reported (and the original put back) here, an abort by the caller.
Run::Outcome Run::convert(std::FILE* in, TempFile& out)
{
    std::vector<uint8_t> old_rec(kind_.old_size);
    std::vector<uint8_t> new_rec(kind_.new_size);
    for (;;) {
        // A short read means the end of the file or an error, told apart after the loop. A
        // trailing partial record is dropped: 5000 bytes of host data give two records of 2048 and
        // leave out 904. An empty file gives an empty result.
        const std::size_t got = std::fread(old_rec.data(), 1, old_rec.size(), in);
        if (got < old_rec.size())
            break;
        con_.write(".");
        // The mark is only a hint, hence a question and not a refusal. In an old host record,
        // offset 204 is the upper half of board_seq[0], so a value from 0x02000000 to 0x0200FFFF
        // looks like version 0x200. One yes covers the remaining records.
        if (!asked_ && record_u16_at(old_rec, kind_.version_offset) == kind_.new_version) {
            if (!ask_anyway())
                return Outcome::aborted;
            asked_ = true;
        }
        // The buffer is reused, so the conversion must set every byte or data of the previous
        // record would leak into this one.
        kind_.convert(old_rec, new_rec);
        if (!out.write(new_rec)) {
            con_.write("\n");
            give_up("can't write the new data");
            return Outcome::failed;
        }
    }
    if (std::ferror(in)) {
        con_.write("\n");
        give_up("can't read the obsolete data");
        return Outcome::failed;
    }
    return Outcome::done;
}

int Run::go()
{
    line(kind_.renaming);
    // Fails if the old name already exists, for instance from an earlier run. Nothing has been
    // moved yet, so there is nothing to put back.
    if (!rename_noreplace_path(dat_, old_)) {
        line(kind_.cant_rename);
        return 1;
    }
    // The old records hold passwords in plain bytes, and this file stays behind after the
    // conversion.
    if (!set_file_mode(old_, 0600))
        return give_up("can't make the obsolete data private");
    line(kind_.opening_old);
    File in(std::fopen(old_.c_str(), "rb"));
    if (!in)
        return give_up(kind_.cant_open_old);
    line(kind_.opening_new);
    TempFile out(dir_);
    if (!out.ok())
        return give_up(kind_.cant_create);
    con_.write(kind_.converting);
    const Outcome r = convert(in.get(), out);
    if (r == Outcome::aborted) {
        in.reset();
        return give_up("Aborted");
    }
    // convert() has already reported the failure and called give_up(); a second call would look
    // for a name that may be gone.
    if (r == Outcome::failed)
        return 1;
    in.reset();
    con_.write("\n");
    // A data file that appeared during the run is not overwritten. give_up() cannot restore the
    // original then either, and names the old file instead.
    if (!out.commit(dat_))
        return give_up(kind_.cant_create);
    return 0;
}

void console_text(std::string_view text) { console_write(text); }

int console_key() { return console_read_key(-1); }

} // namespace

// The values are positional and must follow the member order of ConverterKind; two swapped texts
// would still compile. The usage ends at the file name without a line end because run_hint
// completes that line.
const ConverterKind dmig_host_kind = {
    "VELK data converter from KAVOBBS version 1.3x to version 2.00\nusage: dmig [arg]\n host.dat",
    "host.dat",
    "host.old",
    "renaming 'host.dat' to 'host.old'",
    "can't rename 'host.dat' to 'host.old'",
    "opening obsolete host data",
    "can't open host.old",
    "opening new host data file",
    "can't create host.dat",
    "converting 'host.dat'",
    "\nThis file looks as a new data format.  Do anyway <Y/[N]>?",
    oldhost_size,
    host_size,
    host_version_offset,
    host_version,
    host_record,
};

// Offset 880 lies in a part of the old user record that is not carried over, so leftover bytes
// there can also raise the question.
const ConverterKind dmig_user_kind = {
    "user data converter from KAVOBBS version 1.3x to version 2.00\nusage: dmig [arg]\n\tuser.dat",
    "user.dat",
    "user.old",
    "renaming 'user.dat' to 'user.old'",
    "can't rename 'user.dat' to 'user.old'",
    "opening obsolete user data",
    "can't open user.old",
    "opening new user data file",
    "can't create user.dat",
    "converting 'user.dat'",
    "\nThis file looks like a new data format.  Do anyway <Y/[N]>?",
    olduser_size,
    user_size,
    user_version_offset,
    user_version,
    user_record,
};

ConverterConsole converter_local_console() { return {console_text, console_key}; }

int converter_run(const ConverterKind& kind, std::span<const std::string_view> args, const std::string& dir,
                  const ConverterConsole& con)
{
    // Testing for no arguments first keeps front() off an empty span. Any other first argument
    // merely starts the run; its text is not used.
    if (args.empty() || args.front().starts_with('?')) {
        con.write(kind.usage);
        con.write(run_hint);
        return 1;
    }
    Run run(kind, dir, con);
    return run.go();
}

} // namespace kavo
