// Loaded before every test file: React 16's scheduler would keep node alive through a
// MessageChannel; without one it falls back to timers.
delete globalThis.MessageChannel;
