/*
 * Drains the bytes waiting on our side of the device and turns them into module commands.
 * commands_read records each byte, lets the faults hang up on it, and passes it to receive when
 * the line check agrees. receive feeds the module's reader, and answer runs a finished command and
 * hands its reply to the faults. The seat only refers to the caller's four structs, so the reader
 * and the command count carry over from one call to the next.
 */
#include "commands.h"
#include "trace.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Where one module's bytes go: its command side, sessions, device and faults.
struct seat {
    command_side &c;
    session_state &s;
    device &d;
    fault_state &f;
};

void answer(seat &at, const std::string &body)
{
    command_side &module = at.c;
    ++module.count;
    // kesta begins every pass by asking the module's ID.
    if (body == "SMID?")
        faults_pass(at.f, &module.config);
    faults_command(at.f, module.count);
    const std::chrono::duration<double, std::ratio<3600>> wall = sim_clock::now() - module.started;
    // At clock_rate 60, one wall minute counts as one module hour.
    module.state.hours = wall.count() * module.clock_rate;
    const std::string text = "!" + body + ";";
    module_answer answer = answer_command(module.config, module.state, body);
    trace_bytes(at.d.out, "command", text, answer.note);
    if (answer.reply.empty()) // a silent module
        return;
    for (const std::string &event : answer.events)
        trace(at.d.out, "state", event);
    // Asked only after answer_command: the command has already run, and just its reply is lost.
    if (!sessions_held(at.s, at.d, at.f, module.count)) {
        trace_bytes(at.d.out, "dropped", answer.reply, "the port is closed: nobody to take it");
        return;
    }
    outgoing reply;
    reply.bytes = answer.reply;
    reply.command = module.count;
    reply.command_text = text;
    faults_reply(at.f, module.count, reply);
}

void receive(seat &at, unsigned char byte)
{
    std::string body;
    switch (module_hear(at.c.reader, byte, body)) {
    case heard::inside:
        break;
    case heard::noise:
        trace_bytes(at.d.out, "noise", std::string(1, static_cast<char>(byte)),
                    "ignored: outside a command");
        break;
    case heard::restarted:
        trace_bytes(at.d.out, "partial", "!" + body, "dropped: a new command began");
        break;
    case heard::too_long: {
        ++at.c.count;
        trace_bytes(at.d.out, "command", "!" + body, "too long: refused");
        outgoing refusal;
        refusal.bytes = "?\r";
        refusal.command = at.c.count;
        // Queued directly, not through faults_reply, so garbage or stray never alters a refusal.
        faults_queue(at.f, refusal);
        break;
    }
    case heard::command:
        answer(at, body);
        break;
    }
}

} // namespace

int commands_read(command_side &c, session_state &s, device &d, fault_state &f)
{
    seat at{c, s, d, f};
    for (;;) {
        unsigned char buffer[256];
        ssize_t n = read(d.master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        // No device side open: cannot happen while we hold ours, but never
        // spin on it.
        if (n <= 0)
            return -1;
        for (ssize_t i = 0; i < n && !d.hung_up; ++i) {
            sessions_report_line(s, d, f, c.count);
            device_record(d, buffer[i]);
            // The byte that sets off a hang-up is recorded but never reaches the module.
            if (faults_byte(f)) {
                device_hang_up(d, c.count);
                return 0;
            }
            if (line_fits_module(c.line, d.out, d.slave))
                receive(at, buffer[i]);
        }
        // A short read means nothing more was waiting; a full 256 bytes may leave more behind, so
        // read again.
        if (d.hung_up || static_cast<std::size_t>(n) < sizeof buffer)
            return 0;
    }
}
