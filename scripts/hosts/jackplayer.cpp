// jackplayer FILE OFFSET [KEY]: a JACK client "take" whose output "out" plays FILE (raw mono float32 at
// the server's rate) locked to the JACK transport: while it rolls, the sample at transport frame F is
// sample F - OFFSET of the file, as a track OFFSET samples into a session plays. With KEY, its MIDI
// output "keys" holds that key while the transport rolls. Runs until its input closes.
#include "raw.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
std::vector<float> take;
long offset = 0;
jack_port_t *out = nullptr, *keys = nullptr;
jack_client_t* client = nullptr;
int key = -1;
bool held = false;

int process (jack_nframes_t n, void*)
{
    auto* o = static_cast<float*> (jack_port_get_buffer (out, n));
    jack_position_t position;
    const bool rolling = jack_transport_query (client, &position) == JackTransportRolling;
    for (jack_nframes_t i = 0; i < n; ++i)
    {
        const long s = (long) position.frame + (long) i - offset;
        o[i] = rolling && s >= 0 && s < (long) take.size() ? take[(size_t) s] : 0.0f;
    }
    if (keys != nullptr)
    {
        void* buffer = jack_port_get_buffer (keys, n);
        jack_midi_clear_buffer (buffer);
        if (rolling != held)
        {
            const jack_midi_data_t message[3] = { (jack_midi_data_t) (rolling ? 0x90 : 0x80), (jack_midi_data_t) key,
                                                  (jack_midi_data_t) (rolling ? 100 : 0) };
            if (jack_midi_event_write (buffer, 0, message, 3) == 0)
                held = rolling;
        }
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    take = loadRaw (argv[1]);
    offset = std::atol (argv[2]);
    key = argc > 3 ? std::atoi (argv[3]) : -1;
    client = jack_client_open ("take", JackNoStartServer, nullptr);
    if (client == nullptr)
        return 1;
    out = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (key >= 0)
        keys = jack_port_register (client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, nullptr);
    if (out == nullptr || jack_activate (client) != 0)
        return 1;
    while (std::getchar() != EOF)
    {}
    jack_client_close (client);
}
