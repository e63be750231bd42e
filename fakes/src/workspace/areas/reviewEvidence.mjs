// What the review queue weighs for a lead waiting for review: the task's target customer types
// against the type the pipeline judged, and how it judged it. Varied per lead, so the queue meets
// every match state: match, mismatch, type unknown and targets not recorded.
import { seededRandom } from '../random.mjs'

const OTHER_TYPES = ['retailer', 'oem_manufacturer', 'system_integrator']
const MAP_TYPES = [['machine_shop', 'store'], ['hardware_store'], ['industrial_equipment_supplier', 'wholesaler'], []]

export function reviewEvidence(company, targets) {
  const random = seededRandom(`review-evidence/${company.company_id}`)
  const shape = random.weighted([
    ['match', 60],
    ['mismatch', 15],
    ['untyped', 8],
    ['unknown-type', 4],
    ['no-targets', 7],
    ['unknown-target', 6],
  ])
  const customerType =
    shape === 'mismatch'
      ? random.pick(OTHER_TYPES)
      : shape === 'untyped'
        ? ''
        : shape === 'unknown-type'
          ? 'Unknown'
          : random.pick(targets)
  const targetTypes = shape === 'no-targets' ? null : shape === 'unknown-target' ? [...targets, 'Unknown'] : targets
  const mapTypes = random.pick(MAP_TYPES)
  return {
    customer_type: customerType,
    target_customer_types: targetTypes,
    retailer_judged_by: random.pick(['customer_type', 'types', 'llm', 'default', null, 'rules_v0']),
    google_maps_types: random.chance(0.15) ? 'not-a-list' : mapTypes.length ? JSON.stringify([...mapTypes, 7]) : null,
  }
}

const BLOCKED = {
  rejected: '该线索已被人工拒绝复核，无法发起下游动作。',
  ignored: '该线索已被忽略，无法发起下游动作。',
}

/** The service refuses to spend on a lead a person rejected or set aside. */
export function downstreamRefusal(company) {
  const detail = BLOCKED[company.status]
  if (!detail) return null
  return {
    status: 409,
    body: { detail, error_code: 'lead_blocked', error_source: 'lead', lead_id: company.company_id },
  }
}
