import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import DataServiceErrorPanel from '../../src/components/DataServiceErrorPanel.vue'
import TaskFailureCard from '../../src/components/TaskFailureCard.vue'
import { isUnrecoverableLoadError, rerunPolicy, toErrorView } from '../../src/shared/failureRules'
import { fromServiceError, DataViewError } from '../../src/platform/dataViewError'
import { dsError } from '../fakeBridge'

describe('DataServiceErrorPanel', () => {
  it.each([
    ['http_error', '数据服务不可达', false],
    ['network', '数据服务不可达', true],
    ['invalid_input', '数据不存在', false],
    ['unauthorized', '数据服务认证失败', false],
    ['upstream', '数据服务不可达', true],
  ])('native %s shows "%s" (retry %s)', async (native, title, retry) => {
    const error = fromServiceError(dsError(native, 'HTTP 500'))
    const w = mount(DataServiceErrorPanel, {
      props: { kind: error.kind, retryable: error.retryable, detail: error.detail, label: '无法加载任务' },
    })
    expect(w.find('.ds-error-title').text()).toBe(title)
    expect(w.text()).toContain('无法加载任务')
    expect(w.find('button').exists()).toBe(retry)
    if (retry) {
      await w.find('button').trigger('click')
      expect(w.emitted('retry')).toHaveLength(1)
    }
  })

  it('is a polite status when secondary and an alert otherwise', () => {
    const secondary = mount(DataServiceErrorPanel, { props: { kind: 'auth', detail: 'HTTP 401', secondary: true } })
    const primary = mount(DataServiceErrorPanel, { props: { kind: 'auth', detail: 'HTTP 401' } })
    expect(secondary.attributes('role')).toBe('status')
    expect(primary.attributes('role')).toBe('alert')
    expect(primary.attributes('data-kind')).toBe('auth')
    expect(primary.find('.ds-error-label').exists()).toBe(false)
  })
})

describe('TaskFailureCard', () => {
  it.each([
    ['task-failed', '任务失败'],
    ['cancelled', '任务已取消'],
    ['gone', '任务记录已不存在'],
    ['fetch-failed', '无法加载数据'],
  ] as const)('variant %s is titled %s', (variant, title) => {
    const w = mount(TaskFailureCard, { props: { message: 'm', step: null, variant, dataTestId: 'card' } })
    expect(w.find('.task-failure-title').text()).toBe(title)
    expect(w.attributes('data-variant')).toBe(variant)
  })

  it('shows "—" for a missing step', () => {
    const w = mount(TaskFailureCard, { props: { message: '抓取官网超时', step: null, dataTestId: 'card' } })
    expect(w.find('.task-failure-step').text()).toBe('失败步骤 —')
  })

  it.each([
    ['config', false, '该失败无法通过重新发起恢复，请先按上方信息处理。'],
    [null, true, null],
    ['transient', true, null],
  ])('failure_kind %s: retry %s, guide %s', async (kind, retry, guide) => {
    const policy = rerunPolicy(kind)
    const w = mount(TaskFailureCard, {
      props: { message: 'm', step: '3', retryable: policy.retryable, guide: policy.guide, dataTestId: 'bg-fail' },
    })
    expect(w.find('[data-testid="bg-fail-retry"]').exists()).toBe(retry)
    expect(w.find('.task-failure-guide').exists()).toBe(guide !== null)
    if (guide) expect(w.find('.task-failure-guide').text()).toBe(guide)
  })
})

describe('failure rules', () => {
  it.each([
    [{ kind: 'upstream', retryable: false, detail: '' }, true],
    [{ kind: 'not-found', retryable: false, detail: '' }, true],
    [{ kind: 'upstream', retryable: true, detail: '' }, false],
    [{ kind: 'auth', retryable: false, detail: '' }, false],
    [{ kind: 'unreachable', retryable: true, detail: '' }, false],
  ] as const)('unrecoverable(%o) is %s', (view, expected) => {
    expect(isUnrecoverableLoadError(view)).toBe(expected)
  })

  it('converts failures into error views', () => {
    expect(toErrorView(new DataViewError('auth', false, 'HTTP 401'))).toEqual({
      kind: 'auth',
      retryable: false,
      detail: 'HTTP 401',
    })
    expect(toErrorView(new Error('boom'))).toEqual({ kind: 'upstream', retryable: true, detail: 'boom' })
    expect(toErrorView('text')).toEqual({ kind: 'upstream', retryable: true, detail: 'text' })
  })
})
