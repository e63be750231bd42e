import { externalUrl } from '../platform/openExternal'
import { z } from '../platform/zodSetup'

const nullableText = z.string().nullable()

/** What contact mining found; every key is present, values may be null. */
export const ContactFields = z.object({
  email: nullableText,
  is_role_address: z.boolean(),
  linkedin: nullableText,
  key_decision_maker: nullableText,
  decision_maker_email: nullableText,
  decision_maker_priority: nullableText,
  decision_makers: z.array(z.record(z.string(), z.unknown())).nullable(),
  contact_credibility_score: z.number().nullable(),
  contact_credibility_tier: nullableText,
  website: nullableText,
  contact_mined_at: nullableText,
})
export type ContactFields = z.output<typeof ContactFields>

export interface DecisionMaker {
  name: string
  title: string
  influence_grade: string
  email: string
  linkedin_url: string
  source: string
  confidence: string
  displayName: string
}

function field(record: Record<string, unknown>, key: string): string {
  const value = record[key]
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return typeof value === 'string' ? value : ''
}

/** Read leniently: empty texts count as missing, numbers become text; no name and no title skips it. */
export function decisionMakers(fields: ContactFields): DecisionMaker[] {
  return (fields.decision_makers ?? []).flatMap((record) => {
    const name = field(record, 'name')
    const title = field(record, 'title')
    if (!name && !title) return []
    return [
      {
        name,
        title,
        influence_grade: field(record, 'influence_grade') || 'B',
        email: field(record, 'email'),
        linkedin_url: field(record, 'linkedin_url'),
        source: field(record, 'source'),
        confidence: field(record, 'confidence') || 'medium',
        displayName: name && title ? `${name} — ${title}` : name || title,
      },
    ]
  })
}

export function hasAnyContact(fields: ContactFields): boolean {
  return Boolean(fields.email || fields.linkedin || fields.key_decision_maker || decisionMakers(fields).length > 0)
}

/**
 * The mail link of a mined address, or null when the text would not stay that one address in a
 * link: "?", "&" and "%" would add fields or change it, "#" would cut it short.
 */
export function mailLink(address: string): string | null {
  if (/[?&%#]/.test(address)) return null
  return externalUrl(`mailto:${address}`)
}
