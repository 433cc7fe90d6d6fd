// Runs arbitrary bytes as an HTML template (and as one directive) with a
// handler whose answers are derived from the tag, and checks that the page
// never holds more than the template and the handler's values.
#include "core/web/template_engine.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    std::size_t values = 0;
    kavo::TemplateEnv env;
    env.call = [&](const std::string& tag) {
        unsigned h = 0;
        for (unsigned char c : tag)
            h = h * 31 + c;
        int answer = static_cast<int>(h % 5) - 1; // -1 unknown, 0, 1, 2, 3
        if (answer == 0 && tag[0] != '?' && tag[0] != '#') {
            out += "v";
            ++values;
        }
        return answer;
    };
    env.out = [&](std::string_view s) { out += s; };
    env.include = [&](const std::string& name) {
        if (name.empty() || name.size() >= kavo::template_include_max)
            std::abort();
    };
    env.error = [](const std::string& e) {
        if (e.empty())
            std::abort();
    };
    env.handler_error = [] { return std::string("err"); };
    kavo::template_run(text, "F.HTM", env);
    if (out.size() > text.size() + values)
        std::abort();

    kavo::CondStack stack;
    kavo::template_directive(text, stack, "F.HTM(1)", env);
    if (stack.depth < 0 || stack.depth >= kavo::template_depth_max)
        std::abort();
    return 0;
}
