// Numbers as the page shows them.

const amountFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 })

/**
 * At most two decimals, cut rather than rounded: a balance must never show more than is there.
 * The cut works on the shortest decimal text of the number, so 0.29 stays 0.29 despite its binary form.
 */
export function formatAmount(value: number): string {
  if (!Number.isFinite(value)) return amountFormat.format(value)
  const magnitude = Math.abs(value)
  let cut: number
  if (magnitude < 0.01) cut = 0
  else if (magnitude >= 1e21) cut = magnitude
  else {
    const [whole, fraction = ''] = String(magnitude).split('.')
    cut = Number(`${whole}.${fraction.slice(0, 2) || '0'}`)
  }
  return amountFormat.format(value < 0 && cut !== 0 ? -cut : cut)
}
