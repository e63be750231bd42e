// A data card as the agent or a data view hands it over: a type, when it was made, and its data.

export interface EmbedPayload {
  type: string
  generated_at: string
  data: object
  [key: string]: unknown
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

export function isEmbedPayload(value: unknown): value is EmbedPayload {
  return (
    isRecord(value) &&
    !Array.isArray(value) &&
    typeof value.type === 'string' &&
    typeof value.generated_at === 'string' &&
    isRecord(value.data)
  )
}

/**
 * Finds the payload in a tool result: the result itself, its text parsed as JSON, or the payload
 * nested in an `output` or `stdout` field (command runners wrap what the command printed).
 */
export function parseEmbedPayload(value: unknown): EmbedPayload | null {
  if (typeof value === 'string') {
    let parsed: unknown
    try {
      parsed = JSON.parse(value)
    } catch {
      return null
    }
    return parseEmbedPayload(parsed)
  }
  if (!isRecord(value) || Array.isArray(value)) return null
  if (isEmbedPayload(value)) return value
  if ('output' in value) return parseEmbedPayload(value.output)
  if (typeof value.stdout === 'string') return parseEmbedPayload(value.stdout)
  return null
}
