// HTML template engine: template scanning, directives and the condition stack.
#include "core/web/template_engine.h"

#include "core/text/ascii.h"
#include <optional>

namespace kavo {

namespace {

// A parameter name that reaches this length is refused, so the longest one accepted has 510
// characters.
constexpr std::size_t element_max = 511;
constexpr std::size_t number_digits_max = 32;
constexpr long number_max = 999999999;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Any other byte ends a name, so a dash, dot, slash or closing quote stops it. An include name
// therefore has no directory part or extension.
bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal value of digits; -1 when there are none or it is too large.
long number_of(std::string_view digits)
{
    // Reading stops at the first byte that is not a digit, so "12ab" gives 12.
    if (digits.empty() || !is_digit(digits.front()))
        return -1;
    long v = 0;
    for (char c : digits) {
        if (!is_digit(c))
            break;
        v = v * 10 + (c - '0');
        if (v > number_max)
            return -1;
    }
    return v;
}

// Parses the text after the command. nullopt when the name is too long.
std::optional<TemplateParam> parse_param(std::string_view s)
{
    // Trace: ` "#mail >= 3"--` skips the blank and the quote, then gives prefix '#', name "mail",
    // op ">=", number 3 and tag "#mail". What follows the number is ignored.
    TemplateParam p;
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i]))
        ++i;
    if (i < s.size() && s[i] == '"')
        ++i;
    if (i < s.size() && (s[i] == '?' || s[i] == '!' || s[i] == '#'))
        p.prefix = s[i++];
    while (i < s.size() && is_name_char(s[i])) {
        p.name.push_back(s[i++]);
        if (p.name.size() >= element_max)
            return std::nullopt;
    }
    if (p.prefix == '#') {
        while (i < s.size() && is_blank(s[i]))
            ++i;
        // Takes up to two operator characters in any combination. One such as "=>" passes here and
        // is turned down later by compare.
        while (i < s.size() && p.op.size() < 2 && std::string_view("<>!=").find(s[i]) != std::string_view::npos)
            p.op.push_back(s[i++]);
        while (i < s.size() && is_blank(s[i]))
            ++i;
        std::string digits;
        while (i < s.size() && digits.size() < number_digits_max && is_digit(s[i]))
            digits.push_back(s[i++]);
        // A comparison without a number gets -1 here, not an error.
        p.number = number_of(digits);
    }
    // The tag keeps the prefix because handlers are asked by tag, while includes use the bare
    // name.
    p.tag = p.prefix ? std::string(1, p.prefix) + p.name : p.name;
    return p;
}

// Returns nullopt for an operator it does not know, including an empty one, so the caller can
// report it instead of taking it as false.
std::optional<bool> compare(long value, std::string_view op, long n)
{
    if (op == "==" || op == "=")
        return value == n;
    if (op == "<")
        return value < n;
    if (op == "<=")
        return value <= n;
    if (op == ">")
        return value > n;
    if (op == ">=")
        return value >= n;
    if (op == "!=")
        return value != n;
    return std::nullopt;
}

// Runs one parsed directive against the caller's condition stack and callbacks. It holds
// references and a view of the label, so all three must outlive it; an object is made for a single
// directive. Methods return 0 when done and 1 after a failure.
class Directive {
public:
    Directive(CondStack& stack, std::string_view label, TemplateEnv& env) : st_(stack), label_(label), env_(env) {}

    int run(const TemplateDirective& d);

private:
    int report(const std::string& text)
    {
        if (env_.error)
            env_.error(text);
        return 1;
    }
    // A missing handler answers -1, the same as a handler that does not know the tag.
    int call(const std::string& tag) { return env_.call ? env_.call(tag) : -1; }
    std::string label() const { return std::string(label_); }
    // The truth of an if or elif parameter; nullopt when it failed (reported).
    std::optional<bool> condition(const TemplateParam& p);
    int do_if(const TemplateParam& p);
    int do_elif(const TemplateParam& p);
    int do_else();
    int do_endif();

    CondStack& st_;
    std::string_view label_;
    TemplateEnv& env_;
};

// Needs a non-empty name, which run checks first. The handler is asked even inside a hidden part,
// but a name it does not know is reported only when the part is shown.
std::optional<bool> Directive::condition(const TemplateParam& p)
{
    bool active = st_.active();
    // A bare number is its own condition: "0" is false and "1" is true. One above number_max reads
    // as -1 and so counts as true.
    if (p.prefix == 0 && is_digit(p.name.front()))
        return number_of(p.name) != 0;
    if (p.prefix == '#') {
        int r = call(p.tag);
        long value = r;
        if (r == -1) {
            if (active) {
                report(label() + ": no such IF condition '" + p.tag + "'");
                return std::nullopt;
            }
            // In a hidden part an unknown count is compared as 0, so the directive still yields a
            // truth value and its level can be kept.
            value = 0;
        }
        auto truth = compare(value, p.op, p.number);
        if (!truth) {
            report(label() + ": no such IF condition '" + p.tag + " " + p.op + " " + std::to_string(p.number) +
                   "'");
            return std::nullopt;
        }
        return *truth;
    }
    if (p.prefix == '?' || p.prefix == '!') {
        // Both prefixes ask the handler for the '?' form, so a handler needs to know only that
        // one. With an answer of 0, "?x" is false and "!x" is true.
        int r = call("?" + p.name);
        bool invert = p.prefix == '!';
        if (r == -1) {
            if (active) {
                report(label() + ": no such IF condition '" + p.tag + "'");
                return std::nullopt;
            }
            return invert;
        }
        return invert ? r == 0 : r != 0;
    }
    if (active) {
        report(label() + ": no such IF condition '" + p.tag + "'");
        return std::nullopt;
    }
    return false;
}

int Directive::do_if(const TemplateParam& p)
{
    auto truth = condition(p);
    if (!truth)
        return 1;
    // The new level takes the slot at the old depth. All three fields are set because a closed
    // level leaves its old values behind.
    auto d = static_cast<std::size_t>(st_.depth);
    st_.value[d] = *truth;
    st_.taken[d] = *truth;
    st_.chained[d] = false;
    // Depth stays below template_depth_max between directives, which keeps the next slot index in
    // range. Reaching the limit drops every open level, so text is shown again and later closing
    // directives find no if.
    if (++st_.depth >= template_depth_max) {
        st_.depth = 0;
        return report(label() + ": too deep #IF");
    }
    return 0;
}

// An elif shows its part when no earlier part of the same if was shown and
// its condition holds.
int Directive::do_elif(const TemplateParam& p)
{
    auto truth = condition(p);
    if (st_.depth == 0)
        return report(label() + ": misplaced #ELIF");
    auto top = static_cast<std::size_t>(st_.depth - 1);
    // A condition that failed counts as false, but the level is still marked as chained.
    bool holds = truth.value_or(false);
    st_.chained[top] = true;
    // Value must be worked out before taken is updated, or the part would hide itself. For if 0,
    // elif 1, elif 1 the values are false, true, false: the second elif holds but taken is already
    // set.
    st_.value[top] = !st_.taken[top] && holds;
    st_.taken[top] = st_.taken[top] || holds;
    return truth ? 0 : 1;
}

int Directive::do_else()
{
    if (st_.depth == 0)
        return report(label() + ": misplaced #ELSE");
    auto top = static_cast<std::size_t>(st_.depth - 1);
    // After an elif the top value describes only the last part, so the else must look at taken.
    // With if 1, elif 0, else, flipping the value would show the else as well.
    if (st_.chained[top]) {
        st_.value[top] = !st_.taken[top];
        st_.taken[top] = true;
    } else {
        st_.value[top] = !st_.value[top];
    }
    return 0;
}

int Directive::do_endif()
{
    if (st_.depth == 0)
        return report(label() + ": misplaced #ENDIF");
    --st_.depth;
    return 0;
}

int Directive::run(const TemplateDirective& d)
{
    using C = TemplateDirective::Command;
    const TemplateParam& p = d.param;
    bool none = p.name.empty();
    // Else, endif, if and elif are handled in hidden parts too, since nesting must be followed
    // there to find the matching endif. Include and bbs do nothing while hidden.
    switch (d.command) {
    case C::else_:
        return do_else();
    case C::endif:
        return do_endif();
    case C::unknown:
        return report(label() + ": unknwon command '" + d.word + "'");
    case C::too_long:
        return report(label() + ":Too long element");
    case C::include:
        if (!st_.active())
            return 0;
        if (none)
            return report(label() + ": no parameter for #INCLUDE");
        if (p.name.size() >= template_include_max)
            return report(label() + ": '" + p.name + "' filename too long");
        if (env_.include)
            env_.include(p.name);
        return 0;
    case C::bbs: {
        if (!st_.active())
            return 0;
        if (none)
            return report(label() + ": no parameter for #BBS");
        int r = call(p.tag);
        if (r == -1)
            return report(label() + ": no such BBS command '" + p.tag + "'");
        // Here -1 means an unknown command, and any other value but 0 means the command ran and
        // failed, with the reason fetched from handler_error.
        if (r != 0) {
            std::string why = env_.handler_error ? env_.handler_error() : std::string();
            return report(label() + ":'" + p.tag + "':execute error:" + why);
        }
        return 0;
    }
    case C::if_:
    case C::elif:
        if (none)
            return report(label() + ": no parameter for #IF");
        return d.command == C::if_ ? do_if(p) : do_elif(p);
    }
    return 0;
}

// Splits the template into pieces as the line reader gives them: up to and
// including an LF (CR LF read as LF), at most template_line_max bytes.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string& line)
    {
        line.clear();
        // A longer line comes out in several pieces, and the parser counts and scans each piece as
        // a line of its own. A CR dropped before an LF does not count towards the limit.
        while (pos_ < text_.size() && line.size() < template_line_max) {
            char c = text_[pos_++];
            if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
                continue;
            line.push_back(c);
            if (c == '\n')
                break;
        }
        // The LF stays in the line, so a blank line is not empty and an empty result means the end
        // of the text.
        return !line.empty();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

// One false level hides everything nested in it, whatever the inner levels say. With no open level
// the text is shown.
bool CondStack::active() const
{
    for (int i = 0; i < depth && i < template_depth_max; ++i)
        if (!value[static_cast<std::size_t>(i)])
            return false;
    return true;
}

// The text passed by template_parse still ends in the "--" of the closing mark. Hence else and
// endif are matched by their first letters ("else--"), while the other commands need a blank after
// the word: "if--" is unknown.
TemplateDirective template_parse_directive(std::string_view text)
{
    using C = TemplateDirective::Command;
    TemplateDirective d;
    std::size_t blank = 0;
    while (blank < text.size() && !is_blank(text[blank]))
        ++blank;
    std::string_view command = text.substr(0, blank);
    auto word = [&](std::string_view w) { return blank < text.size() && equal_nocase(command, w); };
    if (word("include"))
        d.command = C::include;
    else if (word("bbs"))
        d.command = C::bbs;
    else if (word("if"))
        d.command = C::if_;
    else if (word("elif"))
        d.command = C::elif;
    else if (equal_nocase(text.substr(0, 4), "else"))
        return TemplateDirective{C::else_, {}, {}};
    else if (equal_nocase(text.substr(0, 5), "endif"))
        return TemplateDirective{C::endif, {}, {}};
    else
        return TemplateDirective{C::unknown, std::string(command), {}};
    auto param = parse_param(text.substr(blank));
    if (!param)
        return TemplateDirective{C::too_long, {}, {}};
    d.param = std::move(*param);
    return d;
}

int template_directive(const TemplateDirective& d, CondStack& stack, std::string_view label, TemplateEnv& env)
{
    return Directive(stack, label, env).run(d);
}

int template_directive(std::string_view text, CondStack& stack, std::string_view label, TemplateEnv& env)
{
    return template_directive(template_parse_directive(text), stack, label, env);
}

// Comments are recognised here, before any condition is known, so one that opens in a hidden part
// still turns the directives inside it into plain text. Example: "a<!--#if 1-->b", LF, "c" gives
// three steps: text "a", the directive, and text "b", LF, "c".
ParsedTemplate template_parse(std::string_view text, std::string_view name)
{
    ParsedTemplate parsed;
    // Kept across lines, since an ordinary comment may span several.
    bool comment = false;
    long line_no = 0;
    std::string line;
    std::string pending;
    // Text runs on across lines up to the next directive.
    auto flush = [&] {
        if (pending.empty())
            return;
        // Text joins the last step unless that is a directive, so a run of plain lines becomes one
        // step and one call of env.out.
        if (parsed.steps.empty() || parsed.steps.back().is_directive)
            parsed.steps.emplace_back();
        parsed.steps.back().text += pending;
        pending.clear();
    };
    LineReader reader(text);
    while (reader.next(line)) {
        ++line_no;
        std::string_view s(line);
        std::size_t i = 0;
        while (i < s.size()) {
            if (comment) {
                if (s.substr(i, 3) == "-->")
                    comment = false;
            } else if (s.substr(i, 5) == "<!--#") {
                // The closing mark must be in the same piece. Without it the opening is treated as
                // an ordinary comment and sent to the page as text.
                auto end = s.find("-->", i + 5);
                if (end != std::string_view::npos) {
                    // Text before the directive must be stored first, or it would come after the
                    // directive and under its condition.
                    flush();
                    TemplateStep step;
                    step.is_directive = true;
                    step.directive = template_parse_directive(s.substr(i + 5, end + 2 - (i + 5)));
                    step.label = std::string(name) + "(" + std::to_string(line_no) + ")";
                    parsed.steps.push_back(std::move(step));
                    // Skips the whole directive, so none of it reaches the page; an LF after it
                    // does.
                    i = end + 3;
                    continue;
                }
                comment = true;
            } else if (s.substr(i, 4) == "<!--") {
                comment = true;
            }
            pending.push_back(s[i]);
            ++i;
        }
        flush();
    }
    return parsed;
}

// The parsed template is only read, and the condition stack is local, so each run starts with no
// open level. Directive results are ignored: after a failed one the page goes on with the next
// step.
void template_run(const ParsedTemplate& parsed, TemplateEnv& env)
{
    CondStack stack;
    for (const TemplateStep& step : parsed.steps) {
        if (step.is_directive)
            template_directive(step.directive, stack, step.label, env);
        else if (stack.active() && env.out)
            env.out(step.text);
    }
}

// The parsed form lives only for this call, so the text is parsed again each time.
void template_run(std::string_view text, std::string_view name, TemplateEnv& env)
{
    template_run(template_parse(text, name), env);
}

} // namespace kavo
