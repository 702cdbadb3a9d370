// A stand-in for the stop layer: a test asks for a stop at the moment it
// chooses (from a scripted module's reply, a tone, a pause) and sees what the
// console then does. Waits are not real here, so nothing sleeps.
#ifndef KESTA_FAKE_STOP_H
#define KESTA_FAKE_STOP_H

namespace fake_stop {

extern int requests; // stops asked since reset()
extern bool last_exchange_allowed;

void reset();
void request(int status); // as the handler does; status as stop_status gives it

} // namespace fake_stop

#endif
