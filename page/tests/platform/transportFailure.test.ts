import { describe, expect, it } from 'vitest'
import { networkFailureText } from '../../src/platform/transportFailure'

describe('a request that got no answer', () => {
  // Texts as the HTTP client gives them.
  it.each([
    [
      "Failed to connect to 127.0.0.1 port 9719 after 0 ms: Couldn't connect to server",
      "无法连接到服务（Failed to connect to 127.0.0.1 port 9719 after 0 ms: Couldn't connect to server）",
    ],
    ['Empty reply from server', '服务未作应答就关闭了连接（Empty reply from server）'],
    [
      'Operation timed out after 15001 milliseconds with 0 bytes received',
      '请求超时，服务未及时应答（Operation timed out after 15001 milliseconds with 0 bytes received）',
    ],
    ['Could not resolve host: gw.local', '无法解析服务地址（Could not resolve host: gw.local）'],
    ['Recv failure: Connection reset by peer', '连接中途断开（Recv failure: Connection reset by peer）'],
    [
      'response read failed: transfer closed with 120 bytes remaining to read',
      '应答未能读完，连接中途断开（response read failed: transfer closed with 120 bytes remaining to read）',
    ],
    [
      'URL rejected: Malformed input to a URL function',
      '服务地址无效（URL rejected: Malformed input to a URL function）',
    ],
    ['something else went wrong', '网络请求失败（something else went wrong）'],
    ['连接超时', '连接超时'],
    ['', ''],
  ])('%j reads %j', (detail, shown) => {
    expect(networkFailureText(detail)).toBe(shown)
  })
})
