// The HTTP client's English text for a request that got no usable answer, told as a Chinese sentence
// with the client's own text after it in parentheses.
const SENTENCES: readonly (readonly [RegExp, string])[] = [
  [/^response read failed\b/i, '应答未能读完，连接中途断开'],
  [/could ?n[o']t resolve/i, '无法解析服务地址'],
  [/failed to connect|could ?n[o']t connect|connection refused/i, '无法连接到服务'],
  [/empty reply from server/i, '服务未作应答就关闭了连接'],
  [/timed out|timeout/i, '请求超时，服务未及时应答'],
  [
    /connection reset|connection died|recv failure|send failure|failure when receiving|transfer closed|partial file/i,
    '连接中途断开',
  ],
  [/\bssl\b|\btls\b|certificate/i, '安全连接建立失败'],
  [/url rejected|malformed|bad\/illegal format/i, '服务地址无效'],
]

const HAN = /\p{Script=Han}/u

/** The sentence for a text the HTTP client gives; null for a text it does not know (or one already in Chinese). */
export function transportFailureText(detail: string): string | null {
  if (detail === '' || HAN.test(detail)) return null
  const sentence = SENTENCES.find(([pattern]) => pattern.test(detail))?.[1]
  return sentence ? `${sentence}（${detail}）` : null
}

/** A request that failed on its way (the data service's "network" kind), as the user reads it. */
export function networkFailureText(detail: string): string {
  if (detail === '' || HAN.test(detail)) return detail
  return transportFailureText(detail) ?? `网络请求失败（${detail}）`
}
