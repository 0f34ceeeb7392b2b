/** The message of a failure as the logs and the start-up's failure text give it. */
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
