// The HTML template engine: copies a template to the page and interprets the
// directives written as comments "<!--#command parameter -->": include a
// text file, ask the area's www handler for a value or command, and show or
// hide parts of the page by conditions (if, elif, else, endif). Pure: the
// template text comes in, and page output, handler calls, includes and error
// texts go out through the environment; it owns no file or socket.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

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

// Runs a whole template: name is the template's full name for the labels
// "%s(%ld)" of error texts. The condition stack starts empty.
void template_run(std::string_view text, std::string_view name, TemplateEnv& env);

// One directive (its text from after "<!--#" up to and including the "--"
// of "-->"): 0 done, 1 an error was reported.
int template_directive(std::string_view text, CondStack& stack, std::string_view label, TemplateEnv& env);

} // namespace kavo
