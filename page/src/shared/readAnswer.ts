import { z } from '../platform/zodSetup'

/**
 * Checks a service answer against its record. A mismatch throws an error whose text is the prefix
 * (which names the answer) followed by the validator's description.
 */
export function readAnswer<S extends z.ZodType>(schema: S, value: unknown, prefix: string): z.output<S> {
  const parsed = schema.safeParse(value)
  if (!parsed.success) throw new Error(`${prefix}${z.prettifyError(parsed.error)}`)
  return parsed.data
}
