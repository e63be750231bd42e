// A background-check report row as the data service stores it.
export function reportRow(fields: Record<string, unknown> = {}) {
  return {
    company_id: 'c1',
    company_name: 'Hanoi Tools JSC',
    country: 'Vietnam',
    risk_tier: 'medium_low',
    overall_rating: 71,
    veto_reason: null,
    name_set: null,
    name_change_status: null,
    data_confidence: 'adequate',
    needs_manual_review: 0,
    risk_factors: null,
    summary_stats: JSON.stringify({ dimensions: { legal: { score: 80, sufficiency: 'sufficient' } } }),
    report_md: '## 1. 概况\n正常经营。',
    report_json: null,
    depth: 'standard',
    created_at: '2026-12-13T08:00:00Z',
    ...fields,
  }
}
