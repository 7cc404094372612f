// The text of an error (a refused command, a failed read, anything thrown), for the status line
// and the dialogs.
export const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));
