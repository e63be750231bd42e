// Answers of the command-line commands as the native side gives them.
export const outcome = (exitCode: number | null, stdout = '', stderr = '', timedOut = false) => ({
  exitCode,
  stdout,
  stderr,
  timedOut,
})
export const okJson = (value: unknown) => outcome(0, `${JSON.stringify(value)}\n`)
export const failedWith = (stderr: string, exitCode = 1) => outcome(exitCode, '', stderr)
/** A --json command's failure: the error envelope on standard error. */
export const envelopeFailure = (error_code: string, error_source: string, message?: string) =>
  failedWith(`${JSON.stringify({ error_code, error_source, ...(message === undefined ? {} : { message }) })}\n`)
