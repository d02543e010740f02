// sound_demo: a menu on standard input for a spatial sound server: load,
// unload, play and stop sounds, set their volume, pose and velocity, move
// the listener, and fly a sound once around the listener's head.
//
// Input is read a word at a time. A word that should be a number and is not
// is dropped and the menu shown again; the end of input quits.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/help_option.h"
#include "core/sound.h"
#include "foundation/time_value.h"

namespace {

const int kSlots = 100;
const size_t kNameChars = 79;  // a slot keeps 80 bytes, NUL included

struct Slot {
  dulo_int32 id = -1;
  char name[kNameChars + 1] = {};
};
Slot slots[kSlots];
int next_slot = 0;

double sound_position[3] = {0, 0, 0};
double sound_orientation[4] = {0, 0, 1, 0};
double sound_velocity[4] = {0, 0, 0, 0};
double listener_position[3] = {0, 0, 0};
double listener_orientation[4] = {0, 0, -1, 1};
double listener_velocity[4] = {0, 0, 0, 0};

float X, Y, Z, adj;
dulo_Sound_Demo *soundClient = nullptr;

// The next whitespace-separated word of standard input (at most 4095
// bytes; the rest of a longer word is dropped, and `cut` set). False at the
// end of input.
bool next_word(std::string *word, bool *cut = nullptr) {
  word->clear();
  if (cut != nullptr) *cut = false;
  int ch;
  do {
    ch = std::getchar();
  } while (ch != EOF && std::isspace(ch));
  if (ch == EOF) return false;
  while (ch != EOF && !std::isspace(ch)) {
    if (word->size() < 4095) {
      word->push_back(static_cast<char>(ch));
    } else if (cut != nullptr) {
      *cut = true;
    }
    ch = std::getchar();
  }
  return true;
}

enum Read { kOk, kNotANumber, kEnd };

Read read_int(int *out) {
  std::string w;
  if (!next_word(&w)) return kEnd;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(w.c_str(), &end, 10);
  if (end == w.c_str() || *end != '\0' || errno != 0 || v < -2147483647L - 1 || v > 2147483647L) {
    return kNotANumber;
  }
  *out = static_cast<int>(v);
  return kOk;
}

Read read_doubles(double *out, int n) {
  for (int i = 0; i < n; ++i) {
    std::string w;
    if (!next_word(&w)) return kEnd;
    char *end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (end == w.c_str() || *end != '\0') return kNotANumber;
    out[i] = v;
  }
  return kOk;
}

void prompt(const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void show_menu() {
  std::printf("Current sounds loaded\n");
  for (int k = 0; k < kSlots; ++k) {
    if (slots[k].id == -1) continue;
    std::printf("%s%d %s", k % 3 == 2 ? "\n" : "\t", slots[k].id, slots[k].name);
  }
  std::printf("\nOptions\n1) Load Sound\n2) Unload Sound\n3) Play Sound\n4) Stop Sound\n"
              "5) Change Sound Volume\n6) Change Sound Position\n7) Change Sound Orientation\n"
              "8) Change Sound Velocity\n9) Change Listener Position\n"
              "10) Change Listener Orientation\n11) Change Listener Velocity\n"
              "12) Loop sound around head\n13) Quit\n");
  prompt("Choose option ");
}

Read load_sound() {
  prompt("Enter path and file to load\n");
  std::string path;
  bool cut = false;
  if (!next_word(&path, &cut)) return kEnd;
  // The slot counter never goes back: unloaded slots are not reused.
  if (next_slot >= kSlots) {
    std::printf("No free sound slot left (%d sounds loaded so far); not loaded\n", kSlots);
    return kOk;
  }
  if (cut || path.size() > static_cast<size_t>(dulo_SOUND_MAX_PATH)) {
    std::printf("A path has at most %d characters; not loaded\n", dulo_SOUND_MAX_PATH);
    return kOk;
  }
  dulo_SoundDef def;  // all 0, orientation (0, 0, 0, 1)
  const dulo_int32 id = soundClient->loadSound(path.c_str(), next_slot, def);
  Slot &s = slots[next_slot];
  s.id = id;
  std::snprintf(s.name, sizeof s.name, "%s", path.c_str());
  ++next_slot;
  return kOk;
}

Read ask_id(const char *text, int *id) {
  prompt(text);
  return read_int(id);
}

// One turn of the sound around the listener, 25 m out.
void circle(dulo_int32 id) {
  X = 25;
  Y = 0;
  Z = 0;
  adj = 0;
  const float kStep = 0.06184238f;
  const float kTurn = 6.2831853f;
  for (;;) {
    const double pos[3] = {X, Y, Z};
    const double quat[4] = {-X, -Y, -Z, 1};
    soundClient->setSoundPose(id, pos, quat);
    adj += kStep;
    const float oldX = X, oldZ = Z;
    X = 25 * std::cos(adj);
    Z = 25 * std::sin(adj);
    const double vel[4] = {X - oldX, 0, Z - oldZ, 0.0007777777500450611};
    soundClient->setSoundVelocity(id, vel);
    soundClient->mainloop();
    if (adj >= kTurn) break;
    dulo_SleepMsecs(1);
  }
}

// One menu choice; kEnd quits.
Read option(int choice) {
  int id = 0, n = 0;
  Read r = kOk;
  switch (choice) {
    case 1:
      r = load_sound();
      break;
    case 2:
      if ((r = ask_id("Enter ID of sound to unload ", &id)) != kOk) break;
      soundClient->unloadSound(id);
      for (Slot &s : slots) {
        if (s.id == id) s.id = -1;
      }
      break;
    case 3:
      if ((r = ask_id("Enter ID of sound to play ", &id)) != kOk) break;
      prompt("Enter number of times to repeat.  (0 = continuous) ");
      if ((r = read_int(&n)) != kOk) break;
      soundClient->playSound(id, n);
      break;
    case 4:
      if ((r = ask_id("Enter ID of sound to stop ", &id)) != kOk) break;
      soundClient->stopSound(id);
      break;
    case 5:
      if ((r = ask_id("Enter ID of sound to change ", &id)) != kOk) break;
      prompt("Enter value to change volume to ");
      if ((r = read_int(&n)) != kOk) break;
      soundClient->setSoundVolume(id, n);
      break;
    case 6:
      if ((r = ask_id("Enter ID of sound to change ", &id)) != kOk) break;
      prompt("Enter the new X,Y, and Z position coordinates for the sound\n");
      if ((r = read_doubles(sound_position, 3)) != kOk) break;
      soundClient->setSoundPose(id, sound_position, sound_orientation);
      break;
    case 7:
      if ((r = ask_id("Enter ID of sound to change ", &id)) != kOk) break;
      prompt("Enter the new X,Y, Z, and W orientation coordinates for the sound\n");
      if ((r = read_doubles(sound_orientation, 4)) != kOk) break;
      soundClient->setSoundPose(id, sound_position, sound_orientation);
      break;
    case 8:
      if ((r = ask_id("Enter ID of sound to change ", &id)) != kOk) break;
      prompt("Enter the new X,Y, and Z velocity coordinates for the sound and magnitude\n");
      if ((r = read_doubles(sound_velocity, 4)) != kOk) break;
      soundClient->setSoundVelocity(id, sound_velocity);
      break;
    case 9:
      prompt("Enter the new X,Y, and Z position coordinates for the listener\n");
      if ((r = read_doubles(listener_position, 3)) != kOk) break;
      soundClient->setListenerPose(listener_position, listener_orientation);
      break;
    case 10:
      prompt("Enter the new X,Y, Z, and W orientation coordinates for the listener\n");
      if ((r = read_doubles(listener_orientation, 4)) != kOk) break;
      soundClient->setListenerPose(listener_position, listener_orientation);
      break;
    case 11:
      prompt("Enter the new X,Y, and Z velocity coordinates for the listener and magnitude\n");
      if ((r = read_doubles(listener_velocity, 4)) != kOk) break;
      soundClient->setListenerVelocity(listener_velocity);
      break;
    case 12:
      prompt("Enter ID of sound to loop\n");
      if ((r = read_int(&id)) != kOk) break;
      circle(id);
      return kOk;
    case 13:
      return kEnd;
    default:
      return kOk;
  }
  if (r == kOk) soundClient->mainloop();
  return r;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc > 1) {
    std::printf("Usage: %s\n   Asks for the server (host[:port] or Device@host[:port]) and the "
                "sound device name, then reads menu choices from standard input.\n",
                argv[0]);
    return dulo_help_requested(argc, argv) ? 0 : -1;
  }
  std::string server, device;
  prompt("Please enter the server you wish to connect to.\n");
  if (!next_word(&server)) return 0;
  prompt("Please enter the sound device name you wish to connect to.\n");
  if (!next_word(&device)) return 0;
  // A bare host names the device's server; a full "Device@host" is taken
  // as it stands.
  const std::string full =
      server.find('@') == std::string::npos ? device + "@" + server : server;
  dulo_Connection *c =
      dulo_get_connection_by_name(full.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, false);
  if (c == nullptr) {
    std::fprintf(stderr, "sound_demo: cannot connect to %s\n", full.c_str());
    return 1;
  }
  soundClient = new dulo_Sound_Demo(device.c_str(), c);
  // Requests made before the link is up would be lost: wait for it a while.
  const timeval wait = {0, 50000};
  for (int i = 0; i < 100 && !c->connected(); ++i) c->mainloop(&wait);
  if (!c->connected()) {
    std::fprintf(stderr, "sound_demo: the server at %s does not answer; requests are lost until it does\n",
                 full.c_str());
  }
  for (;;) {
    soundClient->mainloop();
    show_menu();
    int choice = 0;
    const Read r = read_int(&choice);
    if (r == kEnd) break;
    if (r == kNotANumber) continue;
    if (option(choice) == kEnd) break;
  }
  // Requests still queued go out before the program ends.
  c->flush_outgoing();
  delete soundClient;
  c->removeReference();
  return 0;
}
