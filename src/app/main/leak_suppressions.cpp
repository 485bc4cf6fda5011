// Built into quenlor in the AddressSanitizer build (src/app/main/CMakeLists.txt):
// what the window's libraries keep until the process ends and never free,
// so that the leak checker's report at exit speaks only of our own memory.
// The libraries are built without frame pointers, so a report's stack ends
// in them: naming them hides nothing a stack of ours would have shown.
//   - the X display and its connection, which GTK keeps open to the end;
//   - fontconfig's configuration and pattern caches;
//   - JavaScriptCore's per-process strings and tables (the UI process's
//     side of the web view);
//   - GLib's once-allocated type and quark data.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libX11.so\n"
         "leak:libxcb.so\n"
         "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\n";
}
