// Test tool: a library that loads fine but is no driver (no entry).
extern "C" __attribute__((visibility("default"))) int TervanNotADriver() { return 42; }
