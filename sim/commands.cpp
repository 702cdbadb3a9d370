#include "commands.h"
#include "device.h"
#include "faults.h"
#include "line_check.h"
#include "sessions.h"
#include "trace.h"

#include <cerrno>
#include <unistd.h>

namespace {

struct module_side {
    module_config config;
    module_reader reader;
    module_state state;
    long commands = 0;
} module;

void answer(const std::string &body)
{
    ++module.commands;
    faults_command(module.commands);
    const std::string text = "!" + body + ";";
    module_answer answer = answer_command(module.config, module.state, body);
    trace_bytes("command", text, answer.note);
    if (answer.reply.empty()) // a silent module
        return;
    for (const std::string &event : answer.events)
        trace("state", event);
    if (!sessions_held()) {
        trace_bytes("dropped", answer.reply, "the port is closed: nobody to take it");
        return;
    }
    outgoing reply;
    reply.bytes = answer.reply;
    reply.command = module.commands;
    reply.command_text = text;
    faults_reply(module.commands, reply);
}

void receive(unsigned char byte)
{
    std::string body;
    switch (module_hear(module.reader, byte, body)) {
    case heard::inside:
        break;
    case heard::noise:
        trace_bytes("noise", std::string(1, static_cast<char>(byte)), "ignored: outside a command");
        break;
    case heard::restarted:
        trace_bytes("partial", "!" + body, "dropped: a new command began");
        break;
    case heard::too_long: {
        ++module.commands;
        trace_bytes("command", "!" + body, "too long: refused");
        outgoing refusal;
        refusal.bytes = "?\r";
        refusal.command = module.commands;
        faults_queue(refusal);
        break;
    }
    case heard::command:
        answer(body);
        break;
    }
}

} // namespace

void commands_start(const module_config &config)
{
    module.config = config;
}

int commands_read(int master)
{
    for (;;) {
        unsigned char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        // No device side open: cannot happen while we hold ours, but never
        // spin on it.
        if (n <= 0)
            return -1;
        for (ssize_t i = 0; i < n && !device_hung_up(); ++i) {
            sessions_report_line();
            device_record(buffer[i]);
            if (faults_byte()) {
                device_hang_up();
                return 0;
            }
            if (line_fits_module(device_slave()))
                receive(buffer[i]);
        }
        if (device_hung_up() || static_cast<std::size_t>(n) < sizeof buffer)
            return 0;
    }
}

long commands_count()
{
    return module.commands;
}
