// Nothing but a C++ program's own start and exit: the floor under chirpel-cli --version.
#include <iostream>

int main() {
  std::cout.flush();
  return 0;
}
