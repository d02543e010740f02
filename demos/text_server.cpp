// text_server: a text device fed from the keyboard. While a client is
// connected it asks for one word at a time on standard input and sends it to
// the clients as a normal-severity text message.
#include <cstdio>

#include "core/connection.h"
#include "core/text.h"
#include "foundation/help_option.h"

namespace {

const int kWordBytes = 1024;  // the buffer a word is read into, its NUL included

// Reads one whitespace-delimited word into `word` (kWordBytes bytes). A longer
// word is cut to kWordBytes - 1 bytes and the rest of it is skipped, so that
// it does not come back as another word. False at the end of input.
bool read_word(char *word) {
  if (std::scanf("%1023s", word) != 1) return false;
  int c = std::getchar();
  if (c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
    return true;
  }
  while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
    c = std::getchar();
  }
  std::fprintf(stderr, "text_server: word longer than %d bytes cut\n", kWordBytes - 1);
  return true;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (dulo_help_requested(argc, argv)) {
    std::printf("Usage: %s device\n"
                "A text device on port 3883 that sends the words typed on standard input.\n",
                argv[0]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "Must pass a device name as the sole argument\n");
    return 1;
  }
  dulo_Connection *connection = dulo_create_server_connection(":3883");
  if (!connection->doing_okay()) {
    std::fprintf(stderr, "text_server: cannot listen on :3883\n");
    connection->removeReference();
    return 1;
  }
  dulo_Text_Sender *sender = new dulo_Text_Sender(argv[1], connection);
  sender->init();

  char word[kWordBytes];
  while (true) {
    while (connection->connected()) {
      std::printf("Please enter the message:\n");
      std::fflush(stdout);
      if (!read_word(word)) {
        std::fprintf(stderr, "No message entered\n");
        delete sender;
        connection->removeReference();
        return 255;
      }
      sender->send_message(word, dulo_TEXT_NORMAL, 0, dulo_zero_time());
      sender->mainloop();
      connection->mainloop(nullptr);
    }
    connection->mainloop(nullptr);
  }
}
