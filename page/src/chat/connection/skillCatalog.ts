// The skill list offered in the chat, read from the gateway's command catalogue.

export interface SkillEntry {
  /** The catalogue key as the gateway gave it. */
  key: string
  /** The key without one leading "/". */
  slug: string
  description: string
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * Skills are the keys of `skills` that also appear in `pairs`, which carries their descriptions.
 * Returns null when the answer is not an object at all, so the caller keeps its previous list.
 */
export function parseSkillCatalog(answer: unknown): SkillEntry[] | null {
  if (!isPlainObject(answer)) return null
  const descriptions = new Map<string, string>()
  if (Array.isArray(answer.pairs)) {
    for (const pair of answer.pairs) {
      if (!Array.isArray(pair) || typeof pair[0] !== 'string') continue
      descriptions.set(pair[0], typeof pair[1] === 'string' ? pair[1] : '')
    }
  }
  const entries: SkillEntry[] = []
  if (isPlainObject(answer.skills)) {
    for (const key of Object.keys(answer.skills)) {
      const description = descriptions.get(key)
      if (description === undefined) continue
      entries.push({ key, slug: key.startsWith('/') ? key.slice(1) : key, description })
    }
  }
  return entries.sort((a, b) => a.slug.localeCompare(b.slug))
}
