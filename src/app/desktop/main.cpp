#include "shell/linux_startup/appimage_wayland.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  vm::linux_startup::prepare(argc, argv);  // first of all: may replace the process image
  vm::app::run(argc, argv);
}
