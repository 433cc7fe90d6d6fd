// The HTML template engine: copies a template to the page and interprets the
// directives written as comments "<!--#command parameter -->": include a
// text file, ask the area's www handler for a value or command, and show or
// hide parts of the page by conditions (if, elif, else, endif). A template
// is parsed once into its text pieces and directives, and the parsed form is
// run for every page. Pure: the template text comes in, and page output,
// handler calls, includes and error texts go out through the environment; it
// owns no file or socket.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// Template lines are read in pieces of at most this many bytes.
constexpr std::size_t template_line_max = 511;
// Condition stack entries; the depth never reaches this (too deep #IF).
constexpr int template_depth_max = 10;
// An include name is shorter than this.
constexpr std::size_t template_include_max = 80;

// The conditions of the if directives open at one point of a page.
struct CondStack {
    std::array<bool, template_depth_max> value{};
    std::array<bool, template_depth_max> taken{};   // a branch of this if was shown
    std::array<bool, template_depth_max> chained{};  // an elif was met at this level
    int depth = 0;
    // Every entry up to the depth is true: text is copied, commands run.
    bool active() const;
};

// What a page run needs from outside.
struct TemplateEnv {
    // The area's www handler with a tag ("NAME", "?NAME" or "#NAME"): -1 for
    // a tag it does not know, else its answer.
    std::function<int(const std::string& tag)> call;
    // Page output (template text as it stands).
    std::function<void(std::string_view bytes)> out;
    // Shows the included file of this base name.
    std::function<void(const std::string& name)> include;
    // Reports a directive error (the text starts with the label).
    std::function<void(const std::string& text)> error;
    // The failure text the handler left (TASK.web_error).
    std::function<std::string()> handler_error;
};

// The parameter of a directive: "NAME", "?NAME", "!NAME" or "#NAME op number".
struct TemplateParam {
    char prefix = 0;     // '?', '!', '#' or 0
    std::string name;    // letters, digits and '_'
    std::string op;      // for '#': up to two of "<>!="
    long number = -1;    // for '#': the number after the operator
    std::string tag;     // prefix and name, as the handler is asked for a value
};

// One directive, parsed: its command and parameter.
struct TemplateDirective {
    enum Command : int { include, bbs, if_, elif, else_, endif, unknown, too_long };
    Command command = unknown;
    std::string word;    // the command as written (for an unknown one)
    TemplateParam param;
};

// A step of a parsed template: text copied while the conditions hold, or a
// directive with its label "%s(%ld)" (template name and line number).
struct TemplateStep {
    bool is_directive = false;
    std::string text;
    TemplateDirective directive;
    std::string label;
};

// A template parsed once, to be run for any number of pages.
struct ParsedTemplate {
    std::vector<TemplateStep> steps;
};

// Parses a whole template: name is the template's full name for the labels
// of error texts. Comments and lines are taken as template_run takes them.
ParsedTemplate template_parse(std::string_view text, std::string_view name);

// Runs a parsed template; the condition stack starts empty.
void template_run(const ParsedTemplate& parsed, TemplateEnv& env);

// Parses and runs a whole template.
void template_run(std::string_view text, std::string_view name, TemplateEnv& env);

// Parses one directive (its text from after "<!--#" up to and including the
// "--" of "-->").
TemplateDirective template_parse_directive(std::string_view text);

// One directive (its text from after "<!--#" up to and including the "--"
// of "-->"): 0 done, 1 an error was reported.
int template_directive(std::string_view text, CondStack& stack, std::string_view label, TemplateEnv& env);
// The same for a parsed directive.
int template_directive(const TemplateDirective& d, CondStack& stack, std::string_view label, TemplateEnv& env);

} // namespace kavo
