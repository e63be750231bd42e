// The contact fields of a mined lead as the data service keeps them.
export const contactFields = {
  email: 'buyer@hanoitools.vn',
  is_role_address: false,
  linkedin: null,
  key_decision_maker: null,
  decision_maker_email: null,
  decision_maker_priority: null,
  decision_makers: null,
  contact_credibility_score: 82,
  contact_credibility_tier: 'high',
  website: 'https://hanoitools.vn',
  contact_mined_at: '2026-12-01T08:00:00Z',
}
