// Why a lead was set aside; short labels go on badges, long ones in menus and dialogs.

export interface IgnoreReason {
  value: string
  short: string
  long: string
}

export const IGNORE_REASONS: readonly IgnoreReason[] = Object.freeze([
  { value: 'existing_customer', short: '存量客户', long: '存量客户' },
  { value: 'non_buyer', short: '非买家', long: '非买家（竞争对手/供应商）' },
  { value: 'not_relevant', short: '不相关', long: '不相关' },
  { value: 'contacted_elsewhere', short: '已联系', long: '已通过其他渠道联系' },
  { value: 'other', short: '其他', long: '其他' },
])

export function ignoreReason(value: string | null | undefined): IgnoreReason | null {
  return IGNORE_REASONS.find((reason) => reason.value === value) ?? null
}

/** An unknown reason shows as given. */
export function ignoreReasonShort(value: string): string {
  return ignoreReason(value)?.short ?? value
}

export function ignoreReasonLong(value: string): string {
  return ignoreReason(value)?.long ?? value
}
