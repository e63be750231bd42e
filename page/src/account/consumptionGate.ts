// Whether the page may start billable work, judged from the last known account snapshot.
import { computed, type ComputedRef } from 'vue'
import { useAccountSnapshot, type AccountSnapshot } from './accountSnapshot'

export type GateReason = 'insufficient' | 'membership'

export interface ConsumptionGate {
  blocked: boolean
  reason: GateReason | null
  message: string
}

export const OPEN_GATE: Readonly<ConsumptionGate> = Object.freeze({ blocked: false, reason: null, message: '' })

export const INSUFFICIENT_MESSAGE = '账户当前不可发起消费（credits 余额不足或账户受限）；请充值或联系商务。'

export type MembershipLabel = '未开通' | '有效' | '已过期'

export function membershipLabel(account: Pick<AccountSnapshot, 'usable' | 'membership_expires_at'>): MembershipLabel {
  if (account.membership_expires_at === null) return '未开通'
  return account.usable ? '有效' : '已过期'
}

export function computeGate(snapshot: AccountSnapshot | null): ConsumptionGate {
  if (snapshot === null) return { ...OPEN_GATE }
  if (!snapshot.usable) {
    const action = snapshot.membership_expires_at === null ? '开通' : '续费以恢复使用'
    return {
      blocked: true,
      reason: 'membership',
      message: `会员${membershipLabel(snapshot)}，暂不可发起消费；请联系商务${action}。`,
    }
  }
  if (snapshot.balance <= 0) return { blocked: true, reason: 'insufficient', message: INSUFFICIENT_MESSAGE }
  return { ...OPEN_GATE }
}

export function useConsumptionGate(): ComputedRef<ConsumptionGate> {
  const { account } = useAccountSnapshot()
  return computed(() => computeGate(account.value))
}
